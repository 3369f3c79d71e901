#include "platform/permissions.hpp"

#include <atomic>

#include "base/diag.hpp"

namespace platform::permissions {

std::string_view to_text(Permission p) {
    switch (p) {
        case Permission::granted: return "granted";
        case Permission::denied: return "denied";
        case Permission::undetermined: break;
    }
    return "undetermined";
}

Backend& current() {
    [[maybe_unused]] static const bool registered = Backends<Backend>::registered("linux", system, true);
    return Backends<Backend>::current();
}

Permission microphone() { return current().microphone(); }

Permission request_microphone() {
    Backend& b = current();
    if (b.microphone() == Permission::granted) return Permission::granted;
    if (auto opened = b.open_capture(); !opened) diag::err("[permissions] mic probe failed: " + opened.error());
    return b.microphone();
}

void open_microphone_settings() { (void)current().open_settings(MICROPHONE_SETTINGS); }

bool accessibility_trusted() { return current().accessibility_trusted(false); }
bool accessibility_trusted_with_prompt() { return current().accessibility_trusted(true); }
void open_accessibility_settings() { (void)current().open_settings(ACCESSIBILITY_SETTINGS); }

bool screen_capture_preflight() { return current().screen_capture_allowed(); }
bool screen_capture_request() { return current().request_screen_capture(); }

std::expected<void, std::string> open_settings(std::string_view address) { return current().open_settings(address); }

}  // namespace platform::permissions
