// The meeting recording in progress: the bias given to the live sessions,
// the key, the readiness report, and (with the library) start, stop, pause
// and the snapshot the front end polls.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "notes/soniox.hpp"

namespace framework {
class App;
}
namespace dictionary {
struct DictEntry;
}
namespace settings {
struct Settings;
}

namespace notes {

// The dictionary words to bias toward: not deleted, not blank, as stored.
std::vector<std::string> dictionary_terms(const std::vector<dictionary::DictEntry>& entries);

// The language codes of the settings: the spoken languages, else the input
// language; trimmed, "auto" and blanks left out, the part before "-" or
// "_", lower case, each once.
std::vector<std::string> language_hints(const settings::Settings& settings);

// The context pairs: ("topic", trimmed title) unless blank or "Untitled
// meeting" in any case; ("spoken language", name) from the input language
// unless blank or "auto".
std::vector<std::pair<std::string, std::string>> context_pairs(const std::string& title,
                                                               const settings::Settings& settings);

// {"key", "microphone", "system_audio", "system_audio_supported"}, in that
// order. "key" tells whether SONIOX_API_KEY, which a recording and its
// analysis need, is set.
nlohmann::ordered_json readiness();

struct Meeting;

// Steps of a recording. Errors are the texts the front end shows.
std::expected<Meeting, std::string> start(framework::App& app, std::optional<std::string> title);
std::expected<Meeting, std::string> stop(framework::App& app);
std::expected<bool, std::string> set_paused(framework::App& app, bool paused);
bool is_paused(framework::App& app);
// The meeting being recorded, its duration the microphone's audio clock.
std::optional<Meeting> current(framework::App& app);

// One event of a channel's live session: a "final" becomes a segment of the
// meeting being recorded; every event goes to the front end as "notes:asr".
void on_soniox_event(framework::App& app, const soniox::Event& event, const std::string& channel);

// A speaker number as the live service gives it: decimal, an optional "+";
// 0 for anything else or above 32 bits.
std::uint32_t parse_voice(std::string_view speaker);

}  // namespace notes
