// What every network client of the program shares: the rule for addresses
// that may be spoken to in the clear, and the reading of a server address.
// The WebSocket client (net/ws.hpp) and the HTTP connection (net/http.hpp)
// build on these. No Beast in any header of this folder; only
// stream_detail.hpp, which the folder's own sources alone include, has it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace net {

// True only for this machine: a numeric IPv4 address in 127.0.0.0/8 written
// as four decimal parts, the IPv6 loopback ::1 (with or without brackets),
// or the name "localhost" (any case). Anything else is resolved by DNS or
// reaches another machine, so a name like "127.example.net" is not loopback.
// Plain ws:// and http:// carry a token or bearer only to such a host.
bool is_loopback(std::string_view host);

// A server address split for connecting.
struct Address {
    bool tls = true;
    std::string host;         // lower case, without brackets
    std::string port;         // digits; the scheme's default when none is given
    std::string path;         // path and query, at least "/"; no fragment
    std::string host_header;  // the Host header: host (bracketed when IPv6) and a port other than the default
    bool ip_literal = false;  // the host is a numeric address (no server name is sent)
};

enum class AddressError {
    invalid,  // not an address: no "://", empty or bad host, user info, bad port
    scheme,   // a scheme other than the two given
};

// Reads `url` whose scheme is `secure` (TLS, port 443) or `plain` (port 80),
// e.g. "https"/"http" or "wss"/"ws". Only the syntax is judged: whether a
// plain address may be used is the caller's rule.
std::expected<Address, AddressError> parse_address(std::string_view url, std::string_view secure,
                                                   std::string_view plain);

// Where opening a connection failed.
enum class ConnectStage { resolve, connect, tls, timed_out };
struct ConnectError {
    ConnectStage stage;
    std::string text;  // the resolver's, socket's or TLS library's words, never the address
};

}  // namespace net
