# The players' audio output: a GStreamer plug-in that the program puts on its web process's plug-in
# path (lib/murlowen/gstreamer-1.0 beside bin/, in the build tree as once installed).
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
file(GLOB MURLOWEN_PLAYBACK_SINK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/playback_sink/*.cpp)
add_library(gstmurlowenplayback MODULE ${MURLOWEN_PLAYBACK_SINK_SOURCES})
target_compile_definitions(gstmurlowenplayback PRIVATE MURLOWEN_VERSION="${PROJECT_VERSION}")
# It calls the C library only through GLib, so the linker (as-needed by default here) would drop
# it; a library names its C library all the same: the compiler's own libraries, which come last,
# are linked as named.
target_link_libraries(gstmurlowenplayback PRIVATE PkgConfig::GSTREAMER -Wl,--no-as-needed)
# It is loaded into WebKit's web process, which carries no sanitizer runtime: built without the
# sanitizers in every build, with the release build's hardening.
set_target_properties(gstmurlowenplayback PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra;${MURLOWEN_HARDENING_COMPILE}"
  LINK_OPTIONS "${MURLOWEN_HARDENING_LINK}"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/murlowen/gstreamer-1.0)
install(TARGETS gstmurlowenplayback LIBRARY DESTINATION lib/murlowen/gstreamer-1.0)
# The program is defined after this file is read; it looks for the plug-in beside itself.
cmake_language(DEFER CALL add_dependencies murlowen gstmurlowenplayback)
