#include "platform/fake/apps_fake.hpp"

#include <utility>

namespace platform::apps {

namespace {
[[maybe_unused]] const bool registered = Backends<RunningApps>::registered("fake", []() -> RunningApps& {
    static FakeRunningApps* fake = new FakeRunningApps();
    return *fake;
});
}  // namespace

std::vector<RunningApp> FakeRunningApps::list() {
    std::lock_guard lock(mu_);
    ++reads_;
    return apps_;
}
void FakeRunningApps::set(std::vector<RunningApp> apps) {
    std::lock_guard lock(mu_);
    apps_ = std::move(apps);
}
int FakeRunningApps::reads() const {
    std::lock_guard lock(mu_);
    return reads_;
}

}  // namespace platform::apps

namespace platform::mic_clients {

namespace {
[[maybe_unused]] const bool registered = Backends<MicClients>::registered("fake", []() -> MicClients& {
    static FakeMicClients* fake = new FakeMicClients();
    return *fake;
});
}  // namespace

std::vector<std::string> FakeMicClients::holding() {
    std::lock_guard lock(mu_);
    ++reads_;
    changed_ = false;
    return names_;
}
MicClients::Wait FakeMicClients::wait_for_change(clk::Interrupt& interrupt) {
    {
        std::lock_guard lock(mu_);
        if (!report_) return Wait::unavailable;
    }
    bool woken = false;
    const bool interrupted = interrupt.wait_unless_fired(
        [&] {
            std::lock_guard lock(mu_);
            woken = true;
            cv_.notify_all();
        },
        [&] {
            std::unique_lock lock(mu_);
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return woken || changed_; });
            --waiting_;
        });
    return interrupted ? Wait::interrupted : Wait::changed;
}
void FakeMicClients::set(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    names_ = std::move(names);
    changed_ = true;
    cv_.notify_all();
}
void FakeMicClients::report_changes(bool on) {
    std::lock_guard lock(mu_);
    report_ = on;
}
int FakeMicClients::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}
int FakeMicClients::reads() const {
    std::lock_guard lock(mu_);
    return reads_;
}

}  // namespace platform::mic_clients
