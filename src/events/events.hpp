// Events to the front end: every window's page hears global events named
// "area:name" with a JSON payload. Here are the shared announcements (the
// pill's state, a delivered dictation) and their payload records; the verdict
// on an utterance ("intent:classified") is sent by voice/ (`emit_intent`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace framework {
class App;
}

// Payload of "pill:state": {"state", "detail"} in this order. `state` is one of
// "transcribing", "polishing", "applied", "error", "nospeech", "idle"; the
// detail (a sub-stage or a sentence for the user) is written as null when it
// is absent or empty.
struct Pill {
    std::string state;
    std::optional<std::string> detail;
};

// Payload of "dictation:result": {"raw", "polished", "degraded"} in this order.
struct DictationResult {
    std::string raw;        // the transcript as recognised
    std::string polished;   // what was delivered
    bool degraded = false;  // the polish failed and the local clean-up was used
};

nlohmann::ordered_json to_json(const Pill& pill);
nlohmann::ordered_json to_json(const DictationResult& result);

// Sets the pill's state. "error", "nospeech" and "applied" are first recorded
// as the outcome of the calling thread's take in the metrics log.
void emit(framework::App& app, std::string_view state, std::string_view detail);
// "dictation:result".
void emit_result(framework::App& app, std::string_view raw, std::string_view polished, bool degraded);

namespace events {

// Sends a global event with a record payload. Failures (a refused name, a
// text that is not valid UTF-8) are dropped: no retry, no message. Also the
// way to send "pill:state" without touching the metrics record
// (`events::send(app, "pill:state", to_json(Pill{"transcribing", {}}))`).
void send(framework::App& app, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace events
