// The focused application and its window at a key press, and how the
// program captures them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/hook.hpp"
#include "os/caret.hpp"
#include "vocab/workspace.hpp"

namespace framework {
class App;
}

namespace context {

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

// Where the user is about to write. The empty value (no frame, four empty
// texts) is what a capture starts from.
struct AppContext {
    std::optional<Frame> frame;  // only when both position and size were read and are positive
    std::string bundle_id;
    std::string app_name;
    std::string window_title;
    std::string tab_url;  // empty, or an address beginning with "http"

    // `app_name`, or "unknown app" when it is empty.
    std::string describe() const { return app_name.empty() ? "unknown app" : app_name; }
    AppContext clone() const { return *this; }
    bool operator==(const AppContext&) const = default;
};

// ---- Capturing the context at a key press.

// Where a capture hands its findings, and how it learns the writing profile.
// The take state installs PUBLISH_CAPTURE (true when `gen` is still the
// current take and the context was stored) and the writing profiles install
// RESOLVE_PROFILE (the profile id chosen for a context). Until they are
// installed, nothing is published and no workspace hints are read.
inline hook::Hook<bool(framework::App&, std::uint64_t gen, const AppContext&, const workspace::WorkspaceHints&,
                       const std::optional<caret::Caret>&)>
    PUBLISH_CAPTURE;
inline hook::Hook<std::string(const AppContext&)> RESOLVE_PROFILE;

// Starts the capture thread for take `gen` and returns at once; `with_caret`
// also reads the caret and the workspace hints (the dictation key).
void start_context_capture(framework::App& app, std::uint64_t gen, bool with_caret);

// The capture thread's body.
void capture(framework::App& app, std::uint64_t gen, bool with_caret);

// The browser script for a frontmost application, by the lower-cased bundle
// identifier and name; none when it is no browser the table knows.
std::optional<std::string> browser_script(std::string_view bundle_id, std::string_view app_name);

// Runs `osascript` with two arguments (given up after 2 s) and returns its
// standard output, lossy UTF-8, trimmed; "" when it cannot run or hangs.
std::string osascript(const std::string& a, const std::string& b);

// A tab address as it may be logged: without its query and fragment, which
// often carry tokens or codes.
std::string loggable_url(std::string_view url);

}  // namespace context
