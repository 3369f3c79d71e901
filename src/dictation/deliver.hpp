// Delivery of a finished text: pasted at the caret through the clipboard,
// recorded in the history and usage on a thread of its own, announced to the
// front end, the user's clipboard restored afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace framework {
class App;
}

// Pastes `text` and tells everybody. Success carries a copy of `text`; the
// failure is the clipboard's error (nothing recorded then). Blocks for the
// paste and `restore_delay_ms`.
std::expected<std::string, std::string> deliver(framework::App& app, std::string_view raw, std::string_view text,
                                                std::string_view app_name, std::string_view profile, bool degraded,
                                                std::uint64_t audio_secs, std::uint64_t restore_delay_ms);
