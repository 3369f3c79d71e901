#include "framework/runtime.hpp"

#include "base/diag.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace framework {

namespace asio = boost::asio;

namespace {
// Work handed to the runtime must not take the process down with an escaped
// exception; it is reported and dropped.
void run_guarded(const std::function<void()>& fn, const char* where) {
    try {
        fn();
    } catch (const std::exception& e) {
        diag::err(std::string("[runtime] ") + where + " task failed: " + e.what());
    } catch (...) {
        diag::err(std::string("[runtime] ") + where + " task failed");
    }
}
}  // namespace

struct Runtime::Impl {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> io_threads;
    asio::thread_pool pool;
    std::atomic<bool> stopped{false};

    Impl(std::size_t async_threads, std::size_t blocking_threads)
        : guard(asio::make_work_guard(io)), pool(blocking_threads == 0 ? 1 : blocking_threads) {
        if (async_threads == 0) async_threads = 1;
        for (std::size_t i = 0; i < async_threads; ++i) io_threads.emplace_back([this] { io.run(); });
    }
};

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(async_threads, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> fn) {
    if (impl_->stopped.load()) return;
    asio::post(impl_->io, [fn = std::move(fn)] { run_guarded(fn, "async"); });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
    if (impl_->stopped.load()) return;
    asio::post(impl_->pool, [fn = std::move(fn)] { run_guarded(fn, "blocking"); });
}

asio::io_context& Runtime::io_context() { return impl_->io; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->pool; }

void Runtime::shutdown() {
    if (impl_->stopped.exchange(true)) return;
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->io_threads)
        if (t.joinable()) t.join();
    impl_->pool.stop();
    impl_->pool.join();
}

}  // namespace framework
