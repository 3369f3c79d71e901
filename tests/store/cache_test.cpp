#include "store/cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clk.hpp"

using namespace std::chrono_literals;

namespace cache_test {

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache::clear(); }
    void TearDown() override { cache::clear(); }
    clk::TestClock clock;
    clk::Use use{clock};
};

TEST_F(CacheTest, AgesOnTheMonotonicClock) {
    cache::put("team:k:orgs", nlohmann::json{{"orgs", 1}});
    const std::pair<clk::Duration, bool> steps[] = {{29s, true}, {1s, true}, {1ns, false}, {1s, false}};
    for (const auto& [advance, fresh] : steps) {
        clock.advance(advance);
        auto v = cache::get("team:k:orgs", cache::TEAM_MAX_AGE);
        EXPECT_EQ(v.has_value(), fresh);
        if (v) {
            EXPECT_EQ((*v)["orgs"], 1);
        }
    }
    // Stale but still stored; a longer accepted age still sees it.
    EXPECT_TRUE(cache::contains("team:k:orgs"));
    EXPECT_TRUE(cache::get("team:k:orgs", cache::OAUTH_READINESS_MAX_AGE).has_value());
}

TEST_F(CacheTest, PutReplacesValueAndTime) {
    cache::put("k", 1);
    clock.advance(25s);
    cache::put("k", 2);
    clock.advance(25s);
    auto v = cache::get("k", 30s);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 2);
}

TEST_F(CacheTest, InvalidateAndClear) {
    cache::invalidate("never-stored");
    cache::put("a", 1);
    cache::put("b", 2);
    cache::invalidate("a");
    EXPECT_FALSE(cache::get("a", 30s).has_value());
    EXPECT_TRUE(cache::get("b", 30s).has_value());
    cache::clear();
    EXPECT_FALSE(cache::get("b", 30s).has_value());
    EXPECT_FALSE(cache::contains("b"));
}

}  // namespace cache_test
