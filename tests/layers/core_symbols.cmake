# Fails when the back end's archive needs a symbol of GTK, GDK, WebKit, AppIndicator, Xlib, XCB or
# libevdev: the desktop reaches it only through what the application hands in.
# Usage: cmake -DARCHIVE=<libmurlowen_core.a> -DNM=<nm> -P core_symbols.cmake
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "nm -u ${ARCHIVE} failed")
endif()
string(REGEX MATCHALL "U (gtk_|gdk_|webkit_|app_indicator_|X[A-Z]|xcb_|libevdev_)[A-Za-z0-9_]*"
       refused "${symbols}")
if(refused)
  list(REMOVE_DUPLICATES refused)
  message(FATAL_ERROR "the back end needs ${refused}")
endif()
