// The rule-based side of lane classification: the normal form every phrase
// comparison uses, the spoken control phrases, and the local scorer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hook.hpp"
#include "voice/voice.hpp"

namespace voice::heuristic {

// Lower-case letters and digits in words separated by single spaces; every
// other character separates words. "Never-mind!" → "never mind".
std::string normalize(std::string_view text);

enum class ControlAction : std::uint8_t { Undo, Regenerate };
std::string_view debug_name(ControlAction action);  // "Undo" or "Regenerate"

// The action of a whole-text control phrase ("undo that", "try again").
std::optional<ControlAction> control_action(std::string_view text);

// The scored verdict of one utterance; never fails, no input or output.
Classification classify(const Utterance& utterance);

// Lower-case spoken names of the connectors that can be connected, used to
// tell that the user is inside one of their applications or sites. The
// connector catalog sits above voice/, so start-up installs its word list
// here; none until then.
inline hook::Hook<std::vector<std::string>()> CONNECTOR_WORDS;
std::vector<std::string> connector_app_fragments();

}  // namespace voice::heuristic
