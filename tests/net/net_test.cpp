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
