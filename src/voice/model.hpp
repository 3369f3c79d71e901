// The language-model tier of lane classification: asked only when the local
// scorer is unsure, within 1.2 s, and read leniently.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "voice/voice.hpp"

namespace framework {
class App;
}

namespace voice::model {

inline constexpr std::chrono::nanoseconds BUDGET{1'200'000'000};

// The fixed system prompt that defines the five lanes.
const std::string& system_prompt();
// "The user is in …" with the selection sentence when text is selected, then
// what was said.
std::string user_message(const Utterance& utterance);
// The lane and confidence read from a reply; nothing when no lane word occurs.
std::optional<Classification> parse_reply(std::string_view reply);

// The model's verdict, or nothing when it cannot be asked or gives no lane.
std::optional<Classification> classify(framework::App& app, const Utterance& utterance);

}  // namespace voice::model
