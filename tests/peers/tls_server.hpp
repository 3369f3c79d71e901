// What the loopback peers that speak TLS share: a server context presenting a
// certificate made at test time, and one WebSocket connection served plain
// or over TLS. Included by the peers' own sources only (it brings Beast).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>

#include "peers/speech_peer.hpp"

namespace peers::tls_server {

// A TLS server context that presents `cert`.
inline std::unique_ptr<boost::asio::ssl::context> context_for(const TestCert& cert) {
    namespace ssl = boost::asio::ssl;
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls->use_certificate_chain(boost::asio::buffer(cert.cert_pem));
    tls->use_private_key(boost::asio::buffer(cert.key_pem), ssl::context::pem);
    return tls;
}

// One accepted connection as a WebSocket server: plain when `tls` is null,
// else after the TLS handshake (a failed handshake serves nothing); the
// socket is shut down afterwards. `converse` gets the WebSocket stream.
template <class Converse>
void serve_websocket(boost::asio::ip::tcp::socket& socket, boost::asio::ssl::context* tls, Converse&& converse) {
    namespace websocket = boost::beast::websocket;
    namespace ssl = boost::asio::ssl;
    using tcp = boost::asio::ip::tcp;
    boost::beast::error_code ec;
    if (!tls) {
        websocket::stream<tcp::socket&> ws(socket);
        converse(ws);
    } else {
        websocket::stream<ssl::stream<tcp::socket&>> ws(socket, *tls);
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        if (!ec) converse(ws);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace peers::tls_server
