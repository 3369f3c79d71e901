// The usage counters of a profile: deliveries, whole seconds of recorded
// audio and words of delivered text, as running totals in the profile's
// "usage.json" ({"dictations","seconds","words"}, compact). After every
// count, and once after start-up, the totals are reported to the account
// service for the current team.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace framework {
class App;
}

namespace usage {

// The profile directory joined with "usage.json"; nothing when unknown.
std::optional<std::filesystem::path> usage_path(framework::App& app);

// Pieces of the text between Unicode white space that are not empty.
std::uint64_t count_words(std::string_view text);

// Adds one delivery with these words and seconds (read, add and write are
// one step, so concurrent counts are all kept), then starts a report on a
// worker thread.
void bump(framework::App& app, std::uint64_t words, std::uint64_t seconds);

// The parsed "usage.json" whatever its shape; all-zero counters when there
// is no file or it does not parse.
nlohmann::json read(framework::App& app);

// POSTs {"dictations","orgId","seconds","words"} to the account service's
// "/usage" when a session and a current team exist. Every failure is silent.
void report(framework::App& app);

// The body of the worker thread that `bump` starts: one report.
void background_report(framework::App& app);

}  // namespace usage
