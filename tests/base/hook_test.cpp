#include "base/hook.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hook_test {

TEST(Hook, DoesNothingUntilSetThenCallsTheInstalledFunction) {
    hook::Hook<int(int)> twice;
    EXPECT_FALSE(twice.installed());
    EXPECT_EQ(twice(4), 0);
    twice.set([](int n) { return 2 * n; });
    EXPECT_TRUE(twice.installed());
    EXPECT_EQ(twice(4), 8);
    twice.set(nullptr);
    EXPECT_EQ(twice(4), 0);
}

TEST(Hook, UsePutsBackWhatWasInstalledBefore) {
    hook::Hook<std::string()> name;
    name.set([] { return std::string("real"); });
    {
        hook::Hook<std::string()>::Use outer(name, [] { return std::string("outer"); });
        EXPECT_EQ(name(), "outer");
        {
            hook::Hook<std::string()>::Use inner(name, [] { return std::string("inner"); });
            EXPECT_EQ(name(), "inner");
        }
        EXPECT_EQ(name(), "outer");
    }
    EXPECT_EQ(name(), "real");
}

TEST(Hook, AFunctionMayReplaceItselfWhileItRuns) {
    hook::Hook<int()> h;
    h.set([&h] {
        h.set([] { return 2; });
        return 1;
    });
    EXPECT_EQ(h(), 1);
    EXPECT_EQ(h(), 2);
}

}  // namespace hook_test
