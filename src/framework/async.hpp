// The process's one asynchronous runtime: four worker threads named
// "corvolin-mcp" running one Boost.Asio io_context (network conversations
// that outlive a single call: connector sessions, live transcription, the
// dictation's streaming speech session) and a pool for blocking jobs, which
// also serves `App::spawn_blocking`. Built once, on first use, and kept for
// the life of the process: a detached task or thread that wakes while the
// process exits still finds it. A build failure is printed once and every
// later caller learns that there is no runtime.
//
// Tasks are C++20 coroutines (`Task<T>`). With g++ 12, never pass a
// temporary of a class type with a destructor as an argument of a coroutine
// call or inside a co_await expression (bind it to a name first): that
// compiler may destroy such temporaries twice. Nor put a co_await inside a
// condition (if/while): await into a named value first.
//
// A task spawned with `spawn` runs on
// a strand of its own, so everything it starts (timers, sockets, `Signal`
// waits) is serialised with its own code.
//
// Timers follow the program clock (`clk`), so a test clock drives deadlines.
//
// Included by the sources that run tasks only; keep it out of widely
// included headers (the network layer's headers do without it).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/clk.hpp"

namespace framework::async {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;
using Strand = asio::strand<asio::io_context::executor_type>;

inline constexpr int WORKER_THREADS = 4;
inline constexpr const char* WORKER_NAME = "corvolin-mcp";
// Blocking jobs wait on files and the network (commands of the pages run
// here too), so the pool is larger than the workers.
inline constexpr int BLOCKING_THREADS = 16;

namespace detail {
inline std::string describe(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {}
    return "the task ended abnormally";
}
}  // namespace detail

class Runtime {
public:
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::thread_pool& blocking_pool() { return pool_; }

    // A new strand on the worker threads.
    Strand strand() { return asio::make_strand(io_); }

    // Starts a detached task and returns at once; nobody awaits it.
    void spawn(Task<void> task) { spawn(strand(), std::move(task)); }
    void spawn(Strand on, Task<void> task) {
        asio::co_spawn(on, std::move(task), [](std::exception_ptr) {});
    }

    // Runs a task on the workers and blocks the calling thread until it
    // ends: its result, or the text of what it threw. Never call it from a
    // worker thread.
    template <class T>
    std::expected<T, std::string> block_on(Task<T> task) {
        auto future = asio::co_spawn(strand(), std::move(task), asio::use_future);
        try {
            if constexpr (std::is_void_v<T>) {
                future.get();
                return {};
            } else {
                return future.get();
            }
        } catch (...) {
            return std::unexpected(detail::describe(std::current_exception()));
        }
    }

    // Runs `fn` on the blocking pool without waiting for it. What it throws
    // is reported ("[runtime] blocking task failed: ...") and dropped.
    void spawn_blocking(std::function<void()> fn);

    // Runs `job` (a callable returning a value) on the blocking pool; the
    // awaiting task resumes on its own executor with the value, or with an
    // error text when the job threw.
    template <class F>
    auto blocking(F job) -> Task<std::expected<std::invoke_result_t<F&>, std::string>> {
        using R = std::invoke_result_t<F&>;
        static_assert(!std::is_void_v<R>, "a blocking job returns a value");
        std::exception_ptr failure;
        std::optional<R> value;
        // Named, not a temporary of the co_await expression: g++ 12 may
        // destroy such temporaries twice.
        auto run = [job = std::move(job)]() mutable -> Task<R> { co_return job(); };
        try {
            value.emplace(co_await asio::co_spawn(pool_.get_executor(), std::move(run), asio::use_awaitable));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!value) co_return std::unexpected(detail::describe(failure));
        co_return std::move(*value);
    }

private:
    friend Runtime* RT();
    Runtime() = default;
    asio::io_context io_{WORKER_THREADS};
    asio::thread_pool pool_{BLOCKING_THREADS};
};

// The runtime, built on the first call (concurrent first callers wait for
// that one build); nothing when the build failed. Never rebuilt.
Runtime* RT();

// ---- timers ----

// The real steady-clock instant at which to look at the program clock again
// for `deadline`: the deadline itself under the real clock; under a test
// clock at most 10 ms from now, so that the test's advances are seen.
std::chrono::steady_clock::time_point wake_time(clk::MonoTime deadline);

// Suspends the calling task until `deadline` on the program clock.
Task<void> sleep_until(clk::MonoTime deadline);

// Awaits `op` for at most `limit` (real time): its result, or nothing when
// the time ran out first (the operation is then cancelled).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> op, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 0) co_return std::move(std::get<0>(result));
    co_return std::nullopt;
}

// Awaits an operation that reports once through a callback, as the network
// layer does to keep Asio out of its headers: `start` is called with the
// callback when the task awaits; the task resumes on its own executor with
// the value the callback was given. The callback must be called exactly
// once, from any thread.
template <class R, class Start>
Task<R> from_callback(Start start) {
    auto init = [](auto handler, Start begin) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        begin(std::function<void(R)>([held](R value) {
            auto ex = asio::get_associated_executor(*held);
            // Deferred: from a runtime thread the task resumes on that
            // thread after the caller's handler, without waking another.
            asio::defer(ex, [held, value = std::move(value)]() mutable { std::move (*held)(std::move(value)); });
        }));
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(init), asio::use_awaitable,
                                                                         std::move(start));
}

// ---- wake-ups and channels ----

// A wake-up for one task that waits on several sources at once: any thread
// may `notify`; the task (running on `executor`, its strand) `wait`s until a
// notification or a deadline. A notification while nobody waits is kept for
// the next wait, so none is lost; a waiter re-checks its sources after every
// wake-up, so notifications that come while an earlier one is still on its
// way to the strand are folded into that one.
//
// A source that feeds a task many times a second (audio blocks) must not cost
// a timer per wake-up: the deadline's timer stays armed across waits for the
// same or a later deadline, and a notification resumes the waiter without
// touching it.
class Signal : public std::enable_shared_from_this<Signal> {
public:
    explicit Signal(asio::any_io_executor executor) : executor_(executor), timer_(std::move(executor)) {}

    void notify() {
        if (in_flight_.exchange(true, std::memory_order_acq_rel)) return;
        // Deferred: a runtime thread that notifies (a socket's read) runs
        // the waiter itself once its handler returns; from any other thread
        // this is a plain post.
        asio::defer(executor_, [self = shared_from_this()] {
            // Cleared before the waiter looks at its sources again: what is
            // sent after this point notifies anew.
            self->in_flight_.exchange(false, std::memory_order_acq_rel);
            self->notified_ = true;
            self->resume();
        });
    }

    // True when notified; false when the deadline (program clock) passed.
    Task<bool> wait(clk::MonoTime deadline) {
        if (!notified_ && clk::now() < deadline) {
            deadline_ = deadline;
            auto suspend = [this](auto handler) {
                waiter_.emplace(std::move(handler));
                arm();
            };
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(suspend, asio::use_awaitable);
        }
        bool woken = notified_;
        notified_ = false;
        co_return woken;
    }

private:
    // An armed timer due at most this much after the wanted instant is kept:
    // the two instants of one deadline differ by the time between readings.
    static constexpr auto KEEP_WITHIN = std::chrono::milliseconds(1);

    // Runs on the strand.
    void resume() {
        if (!waiter_) return;
        auto handler = std::move(*waiter_);
        waiter_.reset();
        std::move(handler)();
    }

    // Runs on the strand: makes sure the timer goes off by the waiter's deadline.
    void arm() {
        auto at = wake_time(deadline_);
        if (armed_ && armed_at_ <= at + KEEP_WITHIN) return;
        armed_ = true;
        armed_at_ = at;
        const std::uint64_t round = ++round_;
        timer_.expires_at(at);  // a wait for a later instant ends as aborted
        // Weak: a timer left armed after the last wait must not keep the
        // signal (and whoever it belongs to) until it goes off.
        timer_.async_wait([weak = weak_from_this(), round](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self || ec == asio::error::operation_aborted || round != self->round_) return;
            self->armed_ = false;
            if (!self->waiter_) return;
            if (clk::now() >= self->deadline_)
                self->resume();
            else
                self->arm();
        });
    }

    asio::any_io_executor executor_;
    std::atomic<bool> in_flight_{false};  // a notification is posted and not yet seen
    // The rest on the strand only.
    bool notified_ = false;
    std::optional<asio::any_completion_handler<void()>> waiter_;
    clk::MonoTime deadline_{};  // the waiter's
    asio::steady_timer timer_;
    bool armed_ = false;
    std::chrono::steady_clock::time_point armed_at_{};
    std::uint64_t round_ = 0;  // tells the timer's current wait from replaced ones
};

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::shared_ptr<Signal> wake;
};
}  // namespace detail

// What a look at a channel found.
template <class T>
struct Poll {
    enum class State { value, empty, closed } state = State::empty;
    std::optional<T> value;
};

// The sending end of an unbounded channel: never blocks; copies share the
// channel, which closes when the last one is gone.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // False (the value dropped) when the receiver is gone.
    bool send(T value) const {
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) return false;
            s_->queue.push_back(std::move(value));
        }
        if (s_->wake) s_->wake->notify();
        return true;
    }

    // Gives up this end now (the channel closes when it was the last).
    void reset() {
        if (!s_) return;
        bool last = false;
        {
            std::lock_guard lock(s_->mutex);
            last = --s_->senders == 0;
        }
        if (last && s_->wake) s_->wake->notify();
        s_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// The receiving end: owned by one task.
template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        s_->queue.clear();
    }

    Poll<T> try_recv() {
        std::lock_guard lock(s_->mutex);
        if (!s_->queue.empty()) {
            Poll<T> p{Poll<T>::State::value, std::move(s_->queue.front())};
            s_->queue.pop_front();
            return p;
        }
        return {s_->senders == 0 ? Poll<T>::State::closed : Poll<T>::State::empty, std::nullopt};
    }

    // The next value, or nothing once the channel is closed and empty. Needs
    // the channel's Signal, waited on from the Signal's strand.
    Task<std::optional<T>> recv() {
        for (;;) {
            auto p = try_recv();
            if (p.state == Poll<T>::State::value) co_return std::move(p.value);
            if (p.state == Poll<T>::State::closed) co_return std::nullopt;
            co_await s_->wake->wait(clk::MonoTime::max());
        }
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// A new unbounded channel whose sends notify `wake` (several channels may
// share one Signal, so that one task waits on all of them at once).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::shared_ptr<Signal> wake) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->wake = std::move(wake);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace framework::async
