#include "net/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/text_util.hpp"

namespace net {

bool is_loopback(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        in6_addr v6{};
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    std::string h(host);
    if (text_util::ascii_lower(h) == "localhost") return true;
    // inet_pton takes only the four-part decimal form: "127.1" or "0x7f.1",
    // which some resolvers read as 127.0.0.1, are refused rather than
    // guessed at.
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::expected<Address, AddressError> parse_address(std::string_view url, std::string_view secure,
                                                   std::string_view plain) {
    const auto invalid = std::unexpected(AddressError::invalid);
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return invalid;
    std::string scheme = text_util::ascii_lower(url.substr(0, sep));
    Address a;
    if (scheme == secure) {
        a.port = "443";
    } else if (scheme == plain) {
        a.tls = false;
        a.port = "80";
    } else {
        return std::unexpected(AddressError::scheme);
    }
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid;
        a.host = text_util::ascii_lower(authority.substr(1, close - 1));
        a.ip_literal = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || after.size() == 1) return invalid;
            a.port = std::string(after.substr(1));
        }
    } else {
        auto colon = authority.rfind(':');
        a.host = text_util::ascii_lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) a.port = std::string(authority.substr(colon + 1));
        in_addr v4{};
        in6_addr v6{};
        a.ip_literal = inet_pton(AF_INET, a.host.c_str(), &v4) == 1 || inet_pton(AF_INET6, a.host.c_str(), &v6) == 1;
    }
    if (a.host.empty() || a.port.empty() ||
        !std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return invalid;
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    a.path = tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    bool default_port = a.port == (a.tls ? "443" : "80");
    a.host_header =
        (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + (default_port ? "" : ":" + a.port);
    return a;
}

}  // namespace net
