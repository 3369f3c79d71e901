#include "net/net.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(NetLoopback, OnlyAddressesOfThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"::1", true},
        {"[::1]", true},
        {"localhost", true},
        {"LOCALHOST", true},
        // Names are resolved by DNS, wherever they start.
        {"127.example.net", false},
        {"127.0.0.1.example.net", false},
        {"localhost.example.net", false},
        // Not the four-part form: some resolvers read it as 127.0.0.1, others
        // not at all, so it is not taken for this machine.
        {"127.1", false},
        {"::ffff:127.0.0.1", false},
        {"[::ffff:127.0.0.1]", false},
        {"[127.0.0.1]", false},
        {"[::1", false},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"", false},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(net::is_loopback(host), want) << host;
}

}  // namespace

namespace net_test {

TEST(NetAddress, SplitsServerAddresses) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        const char* port;
        const char* path;
        const char* host_header;
        bool ip_literal;
    };
    const Case good[] = {
        {"https://Example.COM/a/b?q=1#frag", true, "example.com", "443", "/a/b?q=1", "example.com", false},
        {"HTTP://127.0.0.1:8080", false, "127.0.0.1", "8080", "/", "127.0.0.1:8080", true},
        {"http://[::1]:80?x", false, "::1", "80", "/?x", "[::1]", true},
        {"https://h:443#only-a-fragment", true, "h", "443", "/", "h", false},
    };
    for (const auto& c : good) {
        auto a = net::parse_address(c.url, "https", "http");
        ASSERT_TRUE(a) << c.url;
        EXPECT_EQ(a->tls, c.tls) << c.url;
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->path, c.path) << c.url;
        EXPECT_EQ(a->host_header, c.host_header) << c.url;
        EXPECT_EQ(a->ip_literal, c.ip_literal) << c.url;
    }
    const std::pair<const char*, net::AddressError> bad[] = {
        {"ftp://h/", net::AddressError::scheme},
        {"wss://h/", net::AddressError::scheme},
        {"example.com/path", net::AddressError::invalid},
        {"https://", net::AddressError::invalid},
        {"https://user:pw@h/", net::AddressError::invalid},
        {"https://h:/", net::AddressError::invalid},
        {"https://h:44a/", net::AddressError::invalid},
        {"https://[::1/", net::AddressError::invalid},
        {"https://[::1]x/", net::AddressError::invalid},
    };
    for (const auto& [url, error] : bad) {
        auto a = net::parse_address(url, "https", "http");
        ASSERT_FALSE(a) << url;
        EXPECT_EQ(a.error(), error) << url;
    }
}

}  // namespace net_test
