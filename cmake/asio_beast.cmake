# Boost.Asio and Boost.Beast are compiled once (src/net/*_library.cpp) instead of inline
# in every file that includes them. The definitions are public, so that every target that links
# the back end, tests and their fake services included, sees the same declarations.
target_compile_definitions(murlowen_core PUBLIC BOOST_ASIO_SEPARATE_COMPILATION
                                                BOOST_BEAST_SEPARATE_COMPILATION)
