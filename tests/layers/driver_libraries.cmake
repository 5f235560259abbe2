# Fails when the headless driver loads a window toolkit library: it runs the back end alone. Xlib
# is not refused here because PulseAudio's own library loads it; the back end's symbols are
# checked for it instead (core_symbols.cmake).
# Usage: cmake -DPROGRAM=<murlowen-driver> -P driver_libraries.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "lib(gtk|gdk|webkit|javascriptcoregtk|ayatana)[^ \t\n]*" refused "${libraries}")
if(refused)
  list(REMOVE_DUPLICATES refused)
  message(FATAL_ERROR "${PROGRAM} loads ${refused}")
endif()
