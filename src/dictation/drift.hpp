// Language drift: when the recogniser hears the same language outside the
// user's spoken-language set on two takes in a row, the pill offers to add
// it ("language:suggest"). The streak lives here, process-wide; the language
// commands and a dismissed offer start it over. app/index.hpp gives the
// names back without their namespace.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}

namespace drift {

// Takes in a row before a language is suggested.
inline constexpr std::uint32_t DRIFT_STREAK_TO_SUGGEST = 2;

// The drift record: the primary subtag (lower case) last detected outside the
// set, and how many takes in a row were detected in it.
struct Drift {
    std::optional<std::string> last;
    std::uint32_t streak = 0;
    bool operator==(const Drift&) const = default;
};

// Payload of "language:suggest": {"detected", "detected_name", "current"} in
// this order; `current` is the take's language set as given.
struct LanguageSuggest {
    std::string detected;
    std::string detected_name;
    std::vector<std::string> current;
};
nlohmann::ordered_json to_json(const LanguageSuggest& s);

// A copy of the drift record (its reset value before first use).
Drift drift_state();

// Forgets the last outside language and sets the streak to 0.
void reset_drift();

// The drift step after a one-shot transcription. `languages` is the take's
// resolved set. An empty set, no detection, a low-confidence detection, a
// detection inside the set, or a transcript whose letters do not fit the
// detected language all reset the streak; otherwise the streak grows, a line
// is printed, and at DRIFT_STREAK_TO_SUGGEST the streak is reset and
// "language:suggest" is sent (a failed send is ignored).
void note_detected_language(framework::App& app, std::string_view transcript, std::string_view detected_lang,
                            bool low_confidence, std::span<const std::string> languages);

}  // namespace drift
