// Checks a dictation's transcript goes through without any model call: how
// much clean-up it needs, a local clean-up, and whether it is a phrase that
// speech recognition makes up from silence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace intent {

enum class Correction : std::uint8_t { Skip, Standard, Heavy };
std::string_view debug_name(Correction level);  // "Skip", "Standard", "Heavy"

// The clean-up level and the messiness score in [0, 1] for a text dictated
// into an application whose writing profile is `profile_id`.
std::pair<Correction, float> assess(std::string_view text, std::string_view profile_id);

// Trimmed, one leading filler word dropped, first character capitalised and a
// closing full stop added; empty for white space only.
std::string light_cleanup(std::string_view text);

// True for a text without letters or digits, and for the phrases recognisers
// produce from silence or noise ("Thanks for watching!").
bool is_hallucination_phrase(std::string_view text);

}  // namespace intent
