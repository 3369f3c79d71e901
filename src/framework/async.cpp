#include "framework/async.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

#include <latch>
#include <memory>
#include <thread>

#include "base/diag.hpp"

namespace framework::async {

Runtime* RT() {
    // Built by the first caller; the outcome stays for the life of the
    // process. Deliberately never destroyed: detached tasks may still run
    // while the process exits, and workers must not be joined from a static
    // destructor.
    static Runtime* const rt = []() -> Runtime* {
        try {
            auto* r = new Runtime();
            // Kept in a static so that it stays reachable (not a leak) for
            // the life of the process, like the runtime itself.
            static auto* const work =
                new asio::executor_work_guard<asio::io_context::executor_type>(r->io_.get_executor());
            (void)work;
            // The build ends when every worker runs under its name.
            auto named = std::make_shared<std::latch>(WORKER_THREADS);
            for (int i = 0; i < WORKER_THREADS; ++i) {
                std::thread([r, named] {
                    pthread_setname_np(pthread_self(), WORKER_NAME);
                    named->count_down();
                    for (;;) {
                        try {
                            r->io_.run();
                            return;
                        } catch (const std::exception& e) {
                            diag::err(std::string("[connectors] runtime task failed: ") + e.what());
                        }
                    }
                }).detach();
            }
            named->wait();
            return r;
        } catch (const std::exception& e) {
            diag::err(std::string("[connectors] could not start the MCP runtime: ") + e.what());
            return nullptr;
        }
    }();
    return rt;
}

void Runtime::spawn_blocking(std::function<void()> fn) {
    asio::post(pool_, [fn = std::move(fn)] {
        // Work handed to the pool must not take the process down with an
        // escaped exception; it is reported and dropped.
        try {
            fn();
        } catch (const std::exception& e) {
            diag::err(std::string("[runtime] blocking task failed: ") + e.what());
        } catch (...) {
            diag::err("[runtime] blocking task failed");
        }
    });
}

std::chrono::steady_clock::time_point wake_time(clk::MonoTime deadline) {
    auto real_now = std::chrono::steady_clock::now();
    auto left = deadline - clk::now();
    if (left < clk::Duration::zero()) left = clk::Duration::zero();
    if (&clk::current() != &clk::real()) left = std::min<clk::Duration>(left, std::chrono::milliseconds(10));
    if (left > std::chrono::hours(24 * 365)) left = std::chrono::hours(24 * 365);
    return real_now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

Task<void> sleep_until(clk::MonoTime deadline) {
    auto ex = co_await asio::this_coro::executor;
    while (clk::now() < deadline) {
        asio::steady_timer timer(ex, wake_time(deadline));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace framework::async
