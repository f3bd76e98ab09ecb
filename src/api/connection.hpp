#pragma once

// One accepted client connection of the HTTP server: admitted by the
// connection table (or closed at once), then served on its own event loop
// until it closes.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace qv::api {

struct serverCore;

// Admits the connection, closing an idle one to make room where needed, and
// starts serving it on its socket's loop (over TLS with `tls`); closes it at
// once when its address has no room. `loop` owns the socket's event loop:
// the connection keeps it until it is gone itself.
void serveConnection(boost::asio::ip::tcp::socket socket, const std::shared_ptr<serverCore>& core,
                     boost::asio::ssl::context* tls, std::shared_ptr<void> loop);

}  // namespace qv::api
