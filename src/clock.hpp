// The program's clock and sleeper. Every delay and every time reading that a
// test would otherwise have to wait for goes through `clk::current()`, so a
// test can install a TestClock and run 20 s timers in no time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace clk {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime now() = 0;       // monotonic
    virtual WallTime wall_now() = 0;  // wall clock
    virtual void sleep_for(Duration d) = 0;
};

// The system clocks and a real sleep.
Clock& real();
// The installed clock (the real one unless a test installed another).
Clock& current();

// Installs a clock for the lifetime of this object, then puts back the
// previous one. Not meant to nest across threads: tests install one at a time.
class Use {
public:
    explicit Use(Clock& c);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    Clock* previous_;
};

// Shorthands on the installed clock.
MonoTime now();
WallTime wall_now();
// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms();
void sleep_for(Duration d);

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

    void advance(Duration d);
    std::vector<Duration> sleeps() const;
    // Threads blocked in sleep_for right now (manual mode).
    std::size_t sleeping() const;
    // Waits (in real time, at most `timeout`) until `n` threads are blocked
    // in sleep_for. True when they are.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout);

private:
    Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Duration elapsed_{0};
    MonoTime mono_start_;
    WallTime wall_start_;
    std::vector<Duration> sleeps_;
    std::size_t sleeping_ = 0;
};

}  // namespace clk
