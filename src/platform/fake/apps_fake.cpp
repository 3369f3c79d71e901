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
    return names_;
}
void FakeMicClients::set(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    names_ = std::move(names);
}
int FakeMicClients::reads() const {
    std::lock_guard lock(mu_);
    return reads_;
}

}  // namespace platform::mic_clients
