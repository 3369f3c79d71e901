// What every network client of the program shares beside the WebSocket
// client (net/ws.hpp): the rule for addresses that may be spoken to in the
// clear. No Beast or Asio here or in any header of this folder.
#pragma once

#include <string_view>

namespace net {

// True only for this machine: a numeric IPv4 address in 127.0.0.0/8 written
// as four decimal parts, the IPv6 loopback ::1 (with or without brackets),
// or the name "localhost" (any case). Anything else is resolved by DNS or
// reaches another machine, so a name like "127.example.net" is not loopback.
// Plain ws:// and http:// carry a token or bearer only to such a host.
bool is_loopback(std::string_view host);

}  // namespace net
