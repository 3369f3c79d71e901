// The application's asynchronous runtime: an event-driven executor for
// timers and asynchronous work, and a pool of threads for blocking work
// (file and network calls that wait). Boost.Asio stays behind this header:
// code that wants the executor itself includes <boost/asio/io_context.hpp>.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace framework {

class Runtime {
public:
    // `async_threads` run the io_context; `blocking_threads` serve spawn_blocking.
    explicit Runtime(std::size_t async_threads = 2, std::size_t blocking_threads = 16);
    ~Runtime();  // stops both and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` on one of the runtime's executor threads (must not block for long).
    void spawn(std::function<void()> fn);
    // Runs `fn` on the blocking pool.
    void spawn_blocking(std::function<void()> fn);

    boost::asio::io_context& io_context();
    boost::asio::thread_pool& blocking_pool();

    // Stops accepting work, abandons what has not started and joins every
    // thread (running work is waited for). Idempotent.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace framework
