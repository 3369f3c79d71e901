#include "base/backends.hpp"

#include <gtest/gtest.h>

#include "base/clk.hpp"
#include "platform/fake/workspace_fake.hpp"
#include "platform/workspace.hpp"

namespace backends_test {

struct Greeter {
    virtual ~Greeter() = default;
    virtual const char* name() const = 0;
};
struct Named final : Greeter {
    explicit Named(const char* n) : n_(n) {}
    const char* name() const override { return n_; }
    const char* n_;
};

Greeter& real() {
    static Named g("real");
    return g;
}
Greeter& fake() {
    static Named g("fake");
    return g;
}

TEST(Backends, DefaultWinsOverOrderSelectionByNameAndUseInstallsOneInstance) {
    using Reg = backends::Backends<Greeter>;
    // The fake registers first (as a test's static registration may); the
    // default is still the one registered as such.
    Reg::add("fake", fake);
    Reg::add("real", real, true);
    EXPECT_STREQ(Reg::current().name(), "real");

    EXPECT_FALSE(Reg::select("absent"));
    EXPECT_STREQ(Reg::current().name(), "real");
    EXPECT_TRUE(Reg::select("fake"));
    EXPECT_STREQ(Reg::current().name(), "fake");

    Named scripted("scripted");
    {
        Reg::Use use(scripted);
        EXPECT_STREQ(Reg::current().name(), "scripted");
    }
    EXPECT_STREQ(Reg::current().name(), "fake");
    EXPECT_TRUE(Reg::select("real"));
}

TEST(Backends, ClockAndPlatformFacilitiesUseTheOneRegistry) {
    clk::TestClock clock;
    {
        clk::Use use(clock);
        EXPECT_EQ(&clk::current(), &clock);
        EXPECT_EQ(&backends::Backends<clk::Clock>::current(), &clock);
    }
    EXPECT_EQ(&clk::current(), &clk::real());

    // The fakes are registered by name wherever the tests link them.
    using Workspaces = platform::Backends<platform::workspace::Workspace>;
    platform::workspace::FakeWorkspace scripted;
    platform::workspace::Use use(scripted);
    EXPECT_EQ(&platform::workspace::current(), &scripted);
    EXPECT_EQ(&Workspaces::current(), &scripted);
}

}  // namespace backends_test
