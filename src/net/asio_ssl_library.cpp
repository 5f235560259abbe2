// The compiled part of Boost.Asio's TLS layer, built once here instead of in every file that
// includes it (cmake/asio_beast.cmake); the libraries' three parts are three files so that each
// builds quickly.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/ssl/impl/src.hpp>
