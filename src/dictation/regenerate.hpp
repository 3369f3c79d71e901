// Redoing a delivered dictation: regenerate the last take (polished again,
// phrased differently, pasted over the previous paste), re-polish a history
// entry, and spoken control of the last dictation.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "voice/voice.hpp"

namespace framework {
class App;
}

// The new text; "" when nothing was done (the pill says why); or an error text.
std::expected<std::string, std::string> run_regenerate(framework::App& app);

// Polishes a history entry's raw transcript again with its profile and
// replaces its polished text. Errors: "entry not found", "nothing to
// re-polish", "re-polish failed".
std::expected<void, std::string> repolish_history(framework::App& app, std::string_view id);

// Hands a classified take to spoken control. None: not handled (deliver the
// take as dictation); otherwise the take's result.
std::optional<std::expected<std::string, std::string>> route_intent(framework::App& app, voice::Intent intent,
                                                                    std::string_view text, float confidence);
