// The application's lifeline: threads run their work with the application at
// the same time, the end waits for the work that is running, and nothing runs
// after it.
#include "framework/lifeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "framework/headless/headless.hpp"

namespace {

using namespace std::chrono_literals;
using framework::testing::HeadlessApp;

TEST(Lifeline, ThreadsRunTheirWorkAtTheSameTime) {
    HeadlessApp shell;
    auto line = lifeline::of(shell.app());
    // Each waits inside its `with` for the other: both end only when both
    // were inside at once.
    std::latch both(2);
    auto run = [&] { return line->with([&](framework::App&) { both.arrive_and_wait(); }); };
    auto a = std::async(std::launch::async, run);
    auto b = std::async(std::launch::async, run);
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
}

TEST(Lifeline, TheEndWaitsForRunningWorkAndNothingRunsAfterIt) {
    HeadlessApp shell;
    lifeline::Lifeline line(shell.app());
    std::promise<void> inside, release;
    std::atomic<bool> ended{false};
    bool ended_while_inside = true;
    std::thread worker([&] {
        line.with([&](framework::App&) {
            inside.set_value();
            release.get_future().wait();
            ended_while_inside = ended.load();
        });
    });
    inside.get_future().wait();
    auto interrupt = line.interrupt();
    std::thread ender([&] {
        line.end();
        ended = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended.load());
    release.set_value();
    worker.join();
    ender.join();
    EXPECT_FALSE(ended_while_inside);
    EXPECT_TRUE(interrupt->take());
    EXPECT_FALSE(line.alive());
    EXPECT_FALSE(line.with([](framework::App&) { ADD_FAILURE() << "ran after the end"; }));
    EXPECT_FALSE(line.post([](framework::App&) { ADD_FAILURE() << "posted after the end"; }));
}

}  // namespace
