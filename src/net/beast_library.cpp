// The compiled part of Boost.Beast, built once here instead of in every file that includes it
// (cmake/asio_beast.cmake); the libraries' three parts are three files so that each builds quickly.
#include <utility>  // before asio: its awaitable header needs std::exchange

// Beast's HTTP parser trips a known false positive of this warning at -O2.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <boost/beast/src.hpp>
