#include "base/clk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/diag.hpp"
#include "base/workers.hpp"

using namespace std::chrono_literals;

namespace clk_test {

TEST(TestClockTest, AutoAdvanceMovesBothClocksBySleeps) {
    clk::TestClock clock;
    clk::Use use(clock);
    auto mono = clk::now();
    auto ms = clk::now_ms();
    EXPECT_EQ(ms, 1704067200000u);
    clk::sleep_for(2500ms);
    EXPECT_EQ(clk::now() - mono, 2500ms);
    EXPECT_EQ(clk::now_ms(), ms + 2500);
    EXPECT_EQ(clock.sleeps(), std::vector<clk::Duration>{2500ms});
}

TEST(TestClockTest, ManualSleepWaitsForTheTestToAdvance) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    std::atomic<bool> woke{false};
    workers::spawn("sleeper", [&] {
        clk::sleep_for(20s);
        woke = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    clock.advance(19s);
    EXPECT_FALSE(woke);
    clock.advance(1s);
    ASSERT_TRUE(workers::wait_all_for(5s));
    EXPECT_TRUE(woke);
}

TEST(WorkersTest, WaitAllCoversNestedWorkersAndReportsFailures) {
    diag::Capture cap;
    std::atomic<int> done{0};
    workers::spawn("outer", [&] {
        workers::spawn("inner", [&] { ++done; });
        ++done;
    });
    workers::spawn("failing", [] { throw std::runtime_error("boom"); });
    workers::wait_all();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(workers::running(), 0u);
    EXPECT_EQ(cap.err_lines(), std::vector<std::string>{"[worker] thread 'failing' ended with an error: boom"});
}

}  // namespace clk_test
