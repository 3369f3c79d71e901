#include "platform/fake/permissions_fake.hpp"

namespace platform::permissions {

namespace {
// Selectable by name ("fake") wherever the tests link the fakes in.
[[maybe_unused]] const bool registered = Backends<Backend>::registered("fake", []() -> Backend& {
    static FakePermissions fake;
    return fake;
});
}  // namespace


Permission FakePermissions::microphone() {
    std::lock_guard lock(mu_);
    return mic_;
}

std::expected<void, std::string> FakePermissions::open_capture() {
    std::lock_guard lock(mu_);
    ++captures_;
    if (capture_failure_) return std::unexpected(*capture_failure_);
    if (after_capture_) mic_ = *after_capture_;
    return {};
}

bool FakePermissions::accessibility_trusted(bool prompt) {
    std::lock_guard lock(mu_);
    if (prompt) ++prompts_;
    return trusted_;
}

bool FakePermissions::screen_capture_allowed() {
    std::lock_guard lock(mu_);
    return screen_;
}

bool FakePermissions::request_screen_capture() {
    std::lock_guard lock(mu_);
    ++screen_requests_;
    screen_ = screen_answer_;
    return screen_answer_;
}

std::expected<void, std::string> FakePermissions::open_settings(std::string_view address) {
    std::lock_guard lock(mu_);
    opened_.emplace_back(address);
    if (fail_settings_ > 0) {
        --fail_settings_;
        return std::unexpected(settings_failure_);
    }
    return {};
}

void FakePermissions::set_microphone(Permission p) {
    std::lock_guard lock(mu_);
    mic_ = p;
}
void FakePermissions::on_capture(std::optional<Permission> after, std::optional<std::string> failure) {
    std::lock_guard lock(mu_);
    after_capture_ = after;
    capture_failure_ = std::move(failure);
}
void FakePermissions::set_accessibility(bool trusted) {
    std::lock_guard lock(mu_);
    trusted_ = trusted;
}
void FakePermissions::set_screen_capture(bool allowed) {
    std::lock_guard lock(mu_);
    screen_ = allowed;
}
void FakePermissions::on_screen_capture_request(bool answer) {
    std::lock_guard lock(mu_);
    screen_answer_ = answer;
}
void FakePermissions::fail_settings(std::size_t count, std::string failure) {
    std::lock_guard lock(mu_);
    fail_settings_ = count;
    settings_failure_ = std::move(failure);
}
std::size_t FakePermissions::captures() const {
    std::lock_guard lock(mu_);
    return captures_;
}
std::size_t FakePermissions::prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
}
std::size_t FakePermissions::screen_capture_requests() const {
    std::lock_guard lock(mu_);
    return screen_requests_;
}
std::vector<std::string> FakePermissions::opened() const {
    std::lock_guard lock(mu_);
    return opened_;
}

}  // namespace platform::permissions
