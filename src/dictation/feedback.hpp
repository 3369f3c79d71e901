// The user's feedback on results, kept locally in `feedback.json` of the
// application data directory (at most 1000 records, oldest first).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace framework {
class App;
}

inline constexpr std::size_t MAX_FEEDBACK = 1000;

std::expected<void, std::string> record_feedback(framework::App& app, std::string_view value, std::string_view text);

// The same in a given directory.
std::expected<void, std::string> record_feedback_in(const std::filesystem::path& dir, std::string_view value,
                                                    std::string_view text);
