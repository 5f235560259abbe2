# The sidecar is also looked for in the build's own bin folder, so tests and development runs
# started from elsewhere find the murlowen-mic built beside them.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/capture/mic_avengine.cpp PROPERTIES
  COMPILE_DEFINITIONS "MURLOWEN_SIDECAR_DEV_DIR=\"${CMAKE_BINARY_DIR}/bin\"")
