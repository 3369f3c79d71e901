// Permissions that tests script: each answer is whatever the test set last,
// a capture can be made to grant the microphone (as a user accepting the
// prompt would) or to fail, and every settings address handed over is kept.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/permissions.hpp"

namespace platform::permissions {

class FakePermissions final : public Backend {
public:
    Permission microphone() override;
    std::expected<void, std::string> open_capture() override;
    bool accessibility_trusted(bool prompt) override;
    bool screen_capture_allowed() override;
    bool request_screen_capture() override;
    std::expected<void, std::string> open_settings(std::string_view address) override;

    void set_microphone(Permission p);
    // What a capture does: when it starts, the microphone becomes `after`
    // (none: unchanged); `failure` makes it fail with that text instead.
    void on_capture(std::optional<Permission> after, std::optional<std::string> failure = std::nullopt);
    void set_accessibility(bool trusted);
    void set_screen_capture(bool allowed);
    // What a screen-capture request answers (and leaves as the new state).
    void on_screen_capture_request(bool answer);
    // The next `count` settings addresses fail to open with `failure`.
    void fail_settings(std::size_t count, std::string failure = "failed to start opener: not found");

    std::size_t captures() const;
    std::size_t prompts() const;  // accessibility checks with a prompt
    std::size_t screen_capture_requests() const;
    std::vector<std::string> opened() const;  // settings addresses, in order (failed ones too)

private:
    mutable std::mutex mu_;
    Permission mic_ = Permission::undetermined;
    std::optional<Permission> after_capture_;
    std::optional<std::string> capture_failure_;
    bool trusted_ = false;
    bool screen_ = false;
    bool screen_answer_ = false;
    std::size_t fail_settings_ = 0;
    std::string settings_failure_;
    std::size_t captures_ = 0, prompts_ = 0, screen_requests_ = 0;
    std::vector<std::string> opened_;
};

}  // namespace platform::permissions
