// Every test of this program runs with the account service at a closed
// loopback port unless the test points it at a stand-in of its own: start-up
// probes the service, and nothing a test starts may leave this machine.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LoopbackServices : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("CORVOLIN_SYNC_BASE", "http://127.0.0.1:9", 0); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LoopbackServices);

}  // namespace
