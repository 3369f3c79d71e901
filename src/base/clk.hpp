// The program's clock and sleeper. Every delay and every time reading that a
// test would otherwise have to wait for goes through `clk::current()`, so a
// test can install a TestClock and run 20 s timers in no time.
#pragma once

#include "base/backends.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace clk {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Interrupt;

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime now() = 0;       // monotonic
    virtual WallTime wall_now() = 0;  // wall clock
    virtual void sleep_for(Duration d) = 0;
    // A sleep that `interrupt.fire()` cuts short. True when the whole time
    // passed; false when it was interrupted (the interrupt is consumed). A
    // clock without its own version sleeps the whole time and then reports
    // an interrupt that came meanwhile.
    virtual bool sleep_for(Duration d, Interrupt& interrupt);
};

// Wakes a thread sleeping in `sleep_for(d, interrupt)` on any clock. A fire
// while nobody sleeps makes the next such sleep return at once.
class Interrupt {
public:
    void fire();
    // Whether it fired since the last take; clears it.
    bool take();

    // For whatever blocks a thread until an interrupt (clocks, event
    // loops): runs `wait` unless the interrupt fired already, with `wake`
    // run by any fire() meanwhile, which must make `wait` return. True when
    // it fired, before or during the wait (consumed). A wake never runs after
    // this returns, so both may use the caller's locals.
    template <class Wake, class Wait>
    bool wait_unless_fired(Wake wake, Wait wait) {
        attach(std::move(wake));
        const bool fired = take();
        if (!fired) wait();
        detach();
        return take() || fired;
    }

private:
    // `wake` runs on fire() while attached. detach() returns only when no
    // fire() is still running the wake it took, so that a wake never reaches
    // a sleeper's state after the sleep returned.
    void attach(std::function<void()> wake);
    void detach();

    std::mutex mutex_;
    std::condition_variable idle_;
    bool fired_ = false;
    int waking_ = 0;  // fire() calls running a wake
    std::function<void()> wake_;
};

// Where a long-lived thread leaves the interrupt it sleeps on, so that other
// threads can wake it: fire() does nothing until the thread has set it.
class WakeSlot {
public:
    void set(std::shared_ptr<Interrupt> interrupt);
    void fire();

private:
    std::mutex mutex_;
    std::shared_ptr<Interrupt> interrupt_;
};

// The system clocks and a real sleep.
Clock& real();
// The installed clock (the real one unless a test installed another).
Clock& current();

// Installs a clock for the lifetime of this object, then puts back the
// previous one. Not meant to nest across threads: tests install one at a time.
using Use = backends::Backends<Clock>::Use;

// Shorthands on the installed clock.
MonoTime now();
WallTime wall_now();
// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms();
// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_s();
// Whole milliseconds from `start` to now on the installed clock; 0 for a start
// in the future.
std::uint64_t ms_since(MonoTime start);
void sleep_for(Duration d);
bool sleep_for(Duration d, Interrupt& interrupt);

// A virtual clock for tests.
// - auto_advance: a sleep returns at once after moving virtual time forward
//   by its length (retry back-off, fixed delays).
// - manual: a sleep blocks until the test has advanced virtual time past its
//   end (timers whose interleaving with the test matters).
// Every requested sleep is logged.
class TestClock : public Clock {
public:
    enum class Mode { auto_advance, manual };
    // Wall time starts at 2024-01-01T00:00:00Z unless given.
    explicit TestClock(Mode mode = Mode::auto_advance);
    TestClock(Mode mode, WallTime wall_start);

    MonoTime now() override;
    WallTime wall_now() override;
    void sleep_for(Duration d) override;
    // Manual mode: blocks until virtual time passed the end or the interrupt
    // fired; auto_advance: moves time forward unless it already fired.
    bool sleep_for(Duration d, Interrupt& interrupt) override;

    void advance(Duration d);
    // Moves the wall clock alone, as a machine waking from sleep or a clock
    // being set does; the monotonic clock and sleepers are not moved.
    void jump_wall(Duration d);
    std::vector<Duration> sleeps() const;
    // Threads blocked in sleep_for right now (manual mode).
    std::size_t sleeping() const;
    // Waits (in real time, at most `timeout`) until `n` threads are blocked
    // in sleep_for. True when they are.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout);
    // Waits (in real time, at most `timeout`) until no thread is anywhere in
    // sleep_for, so the clock can go. True when none is.
    bool wait_until_left(std::chrono::milliseconds timeout);

private:
    Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Duration elapsed_{0};
    MonoTime mono_start_;
    WallTime wall_start_;
    Duration wall_jumped_{0};
    std::vector<Duration> sleeps_;
    std::size_t sleeping_ = 0;
    // Threads between the start and the end of a sleep_for, woken or not.
    std::size_t inside_ = 0;
};

}  // namespace clk
