# Boost.Asio and Boost.Beast are compiled once (src/net/*_library.cpp) instead of inline
# in every file that includes them. The definitions are public, so that every target that links
# the back end, tests and their fake services included, sees the same declarations.
target_compile_definitions(murlowen_core PUBLIC BOOST_ASIO_SEPARATE_COMPILATION
                                                BOOST_BEAST_SEPARATE_COMPILATION)

# With the sanitizers, the WebSocket operations' coroutines (one stream type and job per file) take
# minutes and gigabytes each to optimise; the test build does not need them fast, so they are built
# with -Og there, which keeps every file under a minute.
if(MURLOWEN_SANITIZE)
  file(GLOB MURLOWEN_BEAST_OPERATIONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/stt/soniox/beast/*.cpp)
  set_source_files_properties(${MURLOWEN_BEAST_OPERATIONS} PROPERTIES COMPILE_OPTIONS -Og)
endif()
