#include "base/clk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// A watcher thread the test cannot join: the test may only destroy its clock
// once the thread has left sleep_for, not merely stopped being blocked in it.
TEST(TestClockTest, WaitUntilLeftCoversAnInterruptedSleeperOnItsWayOut) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    clk::Interrupt stop;
    std::atomic<bool> whole{true};
    workers::spawn("sleeper", [&] { whole = clk::sleep_for(20s, stop); });
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    EXPECT_FALSE(clock.wait_until_left(20ms));
    stop.fire();
    EXPECT_TRUE(clock.wait_until_left(5s));
    ASSERT_TRUE(workers::wait_all_for(5s));
    EXPECT_FALSE(whole);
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

// A fire() that has taken the sleeper's wake may still be running it when
// the wait ends: the wait's own state must outlive that call, so the wait
// returns only after it. Here the wake is held open until the test lets it go.
TEST(InterruptTest, AWaitReturnsOnlyAfterAWakeStillRunning) {
    clk::Interrupt interrupt;
    std::mutex mu;
    std::condition_variable cv;
    bool waiting = false, entered = false, release = false;
    std::atomic<bool> returned{false}, interrupted{false};
    std::thread sleeper([&] {
        interrupted = interrupt.wait_unless_fired(
            [&] {
                std::unique_lock lock(mu);
                entered = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            },
            [&] {
                std::unique_lock lock(mu);
                waiting = true;
                cv.notify_all();
                cv.wait(lock, [&] { return entered; });
            });
        returned = true;
    });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return waiting; }));
    }
    std::thread firing([&] { interrupt.fire(); });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load()) << "the wait returned while the wake was running";
    {
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
    firing.join();
    sleeper.join();
    EXPECT_TRUE(interrupted.load());
    EXPECT_FALSE(interrupt.take());
}

}  // namespace clk_test
