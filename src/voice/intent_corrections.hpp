// Phrases the user pinned to a lane: once "send it" is recorded as execute,
// every utterance that normalises to it is execute. Kept per user in
// intent_corrections.json of the profile directory; nothing is cached.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/voice.hpp"

namespace framework {
class App;
}

namespace voice::corrections {

inline constexpr std::size_t MAX_PINS = 500;

struct Correction {
    std::string phrase;  // normalised
    Intent intent = Intent::write;
    std::uint64_t ts = 0;    // seconds since the epoch when last recorded
    std::uint64_t hits = 0;  // lookups that matched
    bool operator==(const Correction&) const = default;
};
nlohmann::ordered_json to_json(const Correction& c);
// The file's array of records (object or array form of each).
std::expected<std::vector<Correction>, std::string> parse(std::string_view text);

// The current user's pins; never fails (no profile or a bad file: none).
std::vector<Correction> load(framework::App& app);
// Writes the whole list; the caller holds the store lock.
std::expected<void, std::string> save(framework::App& app, const std::vector<Correction>& entries);
// Pins `text` to `intent` ("nothing to correct" for text without words).
std::expected<void, std::string> record(framework::App& app, std::string_view text, Intent intent);
// The pinned lane of `text`; a hit raises its count on a thread of its own.
std::optional<Intent> lookup(framework::App& app, std::string_view text);
// The body of that thread.
void bump_hits(framework::App& app, const std::string& phrase);
// Removes every pin of `text`; success when there was none.
std::expected<void, std::string> forget(framework::App& app, std::string_view text);

}  // namespace voice::corrections
