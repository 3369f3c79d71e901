#include "framework/async.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace runtime_test {

namespace rt = framework::async;
namespace asio = boost::asio;
using namespace std::chrono_literals;

int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        n += line == name;
    }
    return n;
}

TEST(SharedRuntime, ConcurrentFirstUseBuildsOneWithFourNamedWorkers) {
    constexpr int callers = 8;
    std::barrier start(callers);
    std::vector<rt::Runtime*> got(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = rt::RT();
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(std::set<rt::Runtime*>(got.begin(), got.end()).size(), 1u);
    EXPECT_EQ(threads_named("corvolin-mcp"), 4);
    EXPECT_EQ(rt::RT(), got[0]);
    EXPECT_EQ(threads_named("corvolin-mcp"), 4);
}

rt::Task<int> add(int a, int b) { co_return a + b; }
rt::Task<int> fails() {
    throw std::runtime_error("went wrong");
    co_return 0;
}

TEST(SharedRuntime, BlockOnAndBlockingJobs) {
    auto* r = rt::RT();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->block_on(add(2, 3)), 5);
    EXPECT_EQ(r->block_on(fails()).error(), "went wrong");

    auto job = [r]() -> rt::Task<std::string> {
        auto ok = co_await r->blocking([] { return std::string("from the pool"); });
        auto bad = co_await r->blocking([]() -> int { throw std::runtime_error("job failed"); });
        co_return *ok + " / " + bad.error();
    };
    EXPECT_EQ(r->block_on(job()), "from the pool / job failed");
}

rt::Task<std::optional<int>> slow_read(std::chrono::milliseconds delay) {
    auto ex = co_await asio::this_coro::executor;
    auto read = [](asio::any_io_executor ex, std::chrono::milliseconds d) -> rt::Task<int> {
        asio::steady_timer t(ex, d);
        co_await t.async_wait(asio::use_awaitable);
        co_return 42;
    };
    auto op = read(ex, delay);
    co_return co_await rt::with_timeout(std::move(op), 100ms);
}

TEST(SharedRuntime, ReadTimeOut) {
    auto* r = rt::RT();
    EXPECT_EQ(r->block_on(slow_read(1ms)).value(), std::optional<int>(42));
    EXPECT_EQ(r->block_on(slow_read(5s)).value(), std::optional<int>());
}

rt::Task<std::vector<int>> drain(rt::Receiver<int> rx) {
    std::vector<int> out;
    for (;;) {
        auto v = co_await rx.recv();
        if (!v) break;
        out.push_back(*v);
    }
    co_return out;
}

TEST(SharedRuntime, UnboundedChannelFromManyThreads) {
    auto* r = rt::RT();
    auto strand = r->strand();
    auto wake = std::make_shared<rt::Signal>(strand);
    auto [tx, rx] = rt::make_channel<int>(wake);
    auto result = asio::co_spawn(strand, drain(std::move(rx)), asio::use_future);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([tx = tx, t] {
            for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
        });
    for (auto& t : senders) t.join();
    tx.reset();  // the last sender gone: the channel closes
    auto got = result.get();
    ASSERT_EQ(got.size(), 4000u);
    std::vector<int> last(4, -1);
    for (int v : got) {  // each sender's values in its order
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

// Waits until notified (true) or the deadline passed (false).
rt::Task<bool> wait_for(std::shared_ptr<rt::Signal> s, clk::MonoTime deadline) {
    for (;;) {
        bool woken = co_await s->wait(deadline);  // g++ 12: no co_await inside a condition
        if (woken) co_return true;
        if (clk::now() >= deadline) co_return false;
    }
}

TEST(SharedRuntime, TimersFollowTheProgramClock) {
    auto* r = rt::RT();
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    auto strand = r->strand();
    auto wake = std::make_shared<rt::Signal>(strand);
    auto timed_out = asio::co_spawn(strand, wait_for(wake, clock.now() + 300s), asio::use_future);
    EXPECT_EQ(timed_out.wait_for(50ms), std::future_status::timeout);
    clock.advance(300s);
    EXPECT_FALSE(timed_out.get());

    auto woken = asio::co_spawn(strand, wait_for(wake, clock.now() + 300s), asio::use_future);
    wake->notify();
    EXPECT_TRUE(woken.get());

    auto slept = asio::co_spawn(strand, rt::sleep_until(clock.now() + 45s), asio::use_future);
    clock.advance(45s);
    slept.get();
}

// A wake-up keeps its deadline's timer armed across waits, so a later wait
// for a nearer deadline must still end on time, and a timer left armed must
// not keep the signal alive.
TEST(SharedRuntime, SignalDeadlinesAndLifetime) {
    auto* r = rt::RT();
    auto strand = r->strand();
    auto wake = std::make_shared<rt::Signal>(strand);

    auto far = asio::co_spawn(strand, wait_for(wake, clk::now() + 1h), asio::use_future);
    wake->notify();
    ASSERT_EQ(far.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(far.get());

    const auto asked = std::chrono::steady_clock::now();
    auto near = asio::co_spawn(strand, wait_for(wake, clk::now() + 50ms), asio::use_future);
    ASSERT_EQ(near.wait_for(5s), std::future_status::ready) << "the nearer deadline waited for the armed one";
    EXPECT_FALSE(near.get());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);

    // Notifications while nobody waits fold into one.
    for (int i = 0; i < 3; ++i) wake->notify();
    auto folded = asio::co_spawn(
        strand,
        [](std::shared_ptr<rt::Signal> s) -> rt::Task<int> {
            int woken = 0;
            for (int i = 0; i < 3; ++i) {
                auto deadline = clk::now() + 100ms;
                bool w = co_await s->wait(deadline);
                woken += w ? 1 : 0;
            }
            co_return woken;
        }(wake),
        asio::use_future);
    EXPECT_EQ(folded.get(), 1);

    std::weak_ptr<rt::Signal> watch = wake;
    auto armed = asio::co_spawn(strand, wait_for(wake, clk::now() + 1h), asio::use_future);
    wake->notify();
    EXPECT_TRUE(armed.get());
    wake.reset();
    for (int i = 0; i < 100 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired()) << "the armed timer holds the signal";
}

}  // namespace runtime_test
