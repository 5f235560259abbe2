# Fails when a file of the shell includes a header of a product subsystem or of the program: the
# shell is a host, and what it needs of them is handed in by the program (src/program/app.cpp).
# Usage: cmake -DSOURCE_DIR=<top> -P shell_includes.cmake
set(subsystems capture registration stt summary dictation_hotkey desktop_input program)
list(JOIN subsystems "|" alternatives)
file(GLOB_RECURSE files ${SOURCE_DIR}/src/shell/*.cpp ${SOURCE_DIR}/src/shell/*.hpp
     ${SOURCE_DIR}/src/shell/*.h)
if(NOT files)
  message(FATAL_ERROR "no file in ${SOURCE_DIR}/src/shell")
endif()
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${alternatives})/")
  foreach(line ${lines})
    file(RELATIVE_PATH path ${SOURCE_DIR} ${file})
    string(STRIP "${line}" line)
    list(APPEND found "${path}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "the shell includes a product subsystem:\n  ${listed}")
endif()
