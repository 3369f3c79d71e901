#include "events/events.hpp"

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "store/metrics.hpp"

nlohmann::ordered_json to_json(const Pill& pill) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["state"] = pill.state;
    if (pill.detail && !pill.detail->empty())
        o["detail"] = *pill.detail;
    else
        o["detail"] = nullptr;
    return o;
}

nlohmann::ordered_json to_json(const DictationResult& result) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["raw"] = result.raw;
    o["polished"] = result.polished;
    o["degraded"] = result.degraded;
    return o;
}

namespace events {

void send(framework::App& app, std::string_view event, const nlohmann::ordered_json& payload) {
    // An event that cannot be sent is simply not sent.
    (void)app.emit(event, payload);
}

}  // namespace events

void emit(framework::App& app, std::string_view state, std::string_view detail) {
    if (state == "error" || state == "nospeech" || state == "applied")
        metrics::record([&](metrics::Dictation& d) { d.outcome = std::string(state); });
    Pill pill{std::string(state), std::nullopt};
    if (!detail.empty()) pill.detail = std::string(detail);
    events::send(app, "pill:state", to_json(pill));
}

void emit_result(framework::App& app, std::string_view raw, std::string_view polished, bool degraded) {
    events::send(app, "dictation:result", to_json(DictationResult{std::string(raw), std::string(polished), degraded}));
}
