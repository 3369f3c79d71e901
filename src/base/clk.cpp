#include "base/clk.hpp"

#include <atomic>
#include <thread>
#include <utility>

namespace clk {
namespace {

class RealClock : public Clock {
public:
    MonoTime now() override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(Duration d) override {
        if (d > Duration::zero()) std::this_thread::sleep_for(d);
    }
    bool sleep_for(Duration d, Interrupt& interrupt) override {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
        return !interrupt.wait_unless_fired(
            [&] {
                std::lock_guard lock(m);
                woken = true;
                cv.notify_all();
            },
            [&] {
                std::unique_lock lock(m);
                cv.wait_for(lock, d, [&] { return woken; });
            });
    }
};

}  // namespace

Clock& real() {
    // Never destroyed: detached workers may still read the clock while the
    // process exits, after the static destructors ran.
    static RealClock& c = *new RealClock;
    return c;
}

Clock& current() {
    [[maybe_unused]] static const bool registered = backends::Backends<Clock>::registered("real", real, true);
    return backends::Backends<Clock>::current();
}

bool Clock::sleep_for(Duration d, Interrupt& interrupt) {
    sleep_for(d);
    return !interrupt.take();
}

void Interrupt::fire() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        fired_ = true;
        wake = wake_;
        if (wake) ++waking_;
    }
    if (!wake) return;
    // Outside the lock: the wake takes the clock's own lock, which a sleeper
    // may hold while it takes this one.
    wake();
    std::lock_guard lock(mutex_);
    if (--waking_ == 0) idle_.notify_all();
}

bool Interrupt::take() {
    std::lock_guard lock(mutex_);
    bool f = fired_;
    fired_ = false;
    return f;
}

void Interrupt::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void Interrupt::detach() {
    std::unique_lock lock(mutex_);
    wake_ = nullptr;
    idle_.wait(lock, [this] { return waking_ == 0; });
}

void WakeSlot::set(std::shared_ptr<Interrupt> interrupt) {
    std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
}

void WakeSlot::fire() {
    std::lock_guard lock(mutex_);
    if (interrupt_) interrupt_->fire();
}

MonoTime now() { return current().now(); }
WallTime wall_now() { return current().wall_now(); }
void sleep_for(Duration d) { current().sleep_for(d); }
bool sleep_for(Duration d, Interrupt& interrupt) { return current().sleep_for(d, interrupt); }

std::uint64_t now_ms() {
    auto since = wall_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t ms_since(MonoTime start) {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
    return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

std::uint64_t now_s() {
    auto since = wall_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

TestClock::TestClock(Mode mode) : TestClock(mode, WallTime(std::chrono::milliseconds(1704067200000LL))) {}

TestClock::TestClock(Mode mode, WallTime wall_start)
    : mode_(mode),
      // Far from zero so that "now - age" never underflows in callers.
      mono_start_(MonoTime(std::chrono::hours(1000))),
      wall_start_(wall_start) {}

MonoTime TestClock::now() {
    std::lock_guard lock(mutex_);
    return mono_start_ + elapsed_;
}

WallTime TestClock::wall_now() {
    std::lock_guard lock(mutex_);
    return wall_start_ + std::chrono::duration_cast<WallTime::duration>(elapsed_ + wall_jumped_);
}

void TestClock::sleep_for(Duration d) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    if (d <= Duration::zero()) return;
    if (mode_ == Mode::auto_advance) {
        elapsed_ += d;
        cv_.notify_all();
        return;
    }
    Duration deadline = elapsed_ + d;
    ++sleeping_;
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return elapsed_ >= deadline; });
    --sleeping_;
    --inside_;
    cv_.notify_all();
}

bool TestClock::sleep_for(Duration d, Interrupt& interrupt) {
    {
        std::lock_guard lock(mutex_);
        ++inside_;
        sleeps_.push_back(d);
    }
    bool woken = false;
    // No wake can reach this clock once the wait is over: only then may a
    // test waiting in wait_until_left see this thread gone.
    const bool interrupted = interrupt.wait_unless_fired(
        [&] {
            std::lock_guard lock(mutex_);
            woken = true;
            cv_.notify_all();
        },
        [&] {
            std::unique_lock lock(mutex_);
            if (d <= Duration::zero()) return;
            if (mode_ == Mode::auto_advance) {
                elapsed_ += d;
                cv_.notify_all();
                return;
            }
            Duration deadline = elapsed_ + d;
            ++sleeping_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return elapsed_ >= deadline || woken; });
            --sleeping_;
            cv_.notify_all();
        });
    std::lock_guard lock(mutex_);
    --inside_;
    cv_.notify_all();
    return !interrupted;
}

void TestClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    cv_.notify_all();
}

void TestClock::jump_wall(Duration d) {
    std::lock_guard lock(mutex_);
    wall_jumped_ += d;
}

std::vector<Duration> TestClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::size_t TestClock::sleeping() const {
    std::lock_guard lock(mutex_);
    return sleeping_;
}

bool TestClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleeping_ >= n; });
}

bool TestClock::wait_until_left(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return inside_ == 0; });
}

}  // namespace clk
