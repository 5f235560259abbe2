# The loopback fake services and test helpers shared by the suites and the benchmarks.
find_package(GTest REQUIRED)
# Tests decode what the recorder wrote with a real Opus file reader.
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(MURLOWEN_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)
file(GLOB_RECURSE MURLOWEN_FAKE_SOURCES CONFIGURE_DEPENDS ${MURLOWEN_TESTS_DIR}/fakes/*.cpp
     ${MURLOWEN_TESTS_DIR}/support/*.cpp)
add_library(murlowen_test_support STATIC ${MURLOWEN_FAKE_SOURCES} ${MURLOWEN_TESTS_DIR}/support_paths.cpp)
target_include_directories(murlowen_test_support PUBLIC ${MURLOWEN_TESTS_DIR})
# The fake speech service's WebSocket coroutines are slow to optimise under the sanitizers, as the
# client's are (cmake/asio_beast.cmake).
if(MURLOWEN_SANITIZE)
  set_source_files_properties(${MURLOWEN_TESTS_DIR}/fakes/fake_stt_server.cpp PROPERTIES COMPILE_OPTIONS -Og)
endif()
# The helpers drive a private X server through Xlib; the back end itself does not link it.
target_link_libraries(murlowen_test_support PUBLIC murlowen_core GTest::gtest PkgConfig::OPUSFILE
                      PkgConfig::CPP_HTTPLIB PkgConfig::X11LIBS)
target_compile_definitions(murlowen_test_support PUBLIC
  MURLOWEN_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  MURLOWEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  MURLOWEN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
