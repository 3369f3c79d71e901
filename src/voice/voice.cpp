#include "voice/voice.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/unicode.hpp"
#include "events/events.hpp"

namespace voice {

namespace {

constexpr std::array<Intent, 5> ALL_INTENTS = {Intent::write, Intent::execute, Intent::mixed, Intent::control,
                                               Intent::memory};
constexpr std::string_view EXPECTED_LANES = "one of `write`, `execute`, `mixed`, `control`, `memory`";

std::optional<Intent> intent_named(std::string_view s) {
    for (Intent i : ALL_INTENTS)
        if (name(i) == s) return i;
    return std::nullopt;
}

[[noreturn]] void unknown_lane(std::string_view s, const json_util::Where& where) {
    where.fail("unknown variant `" + std::string(s) + "`, expected " + std::string(EXPECTED_LANES));
}

}  // namespace

std::string_view name(Intent intent) {
    switch (intent) {
        case Intent::write: return "write";
        case Intent::execute: return "execute";
        case Intent::mixed: return "mixed";
        case Intent::control: return "control";
        case Intent::memory: return "memory";
    }
    return "write";
}

std::string_view name(Source source) {
    switch (source) {
        case Source::corrected: return "corrected";
        case Source::heuristic: return "heuristic";
        case Source::model: return "model";
        case Source::fallback: return "fallback";
    }
    return "heuristic";
}

Intent read_intent(const nlohmann::json& value, const json_util::Where& where) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (auto i = intent_named(s)) return *i;
        unknown_lane(s, where);
    }
    if (value.is_object() && value.size() == 1) {
        const auto it = value.begin();
        const auto i = intent_named(it.key());
        if (!i) unknown_lane(it.key(), where);
        if (!it.value().is_null())
            where.child(it.key()).fail("invalid type: " + json_util::describe(it.value()) + ", expected unit");
        return *i;
    }
    where.fail("invalid type: " + json_util::describe(value) + ", expected " + std::string(EXPECTED_LANES));
}

std::expected<Intent, std::string> intent_from_json(const nlohmann::json& value) {
    return json_util::read([&] { return read_intent(value); });
}

Classification Classification::make(Intent intent, Source source, std::string reason, float confidence) {
    Classification c;
    c.intent = intent;
    c.source = source;
    c.reason = std::move(reason);
    // NaN compares false both ways and passes through unchanged.
    if (confidence < 0.0f) confidence = 0.0f;
    if (confidence > 1.0f) confidence = 1.0f;
    c.confidence = confidence;
    c.elapsed_ms = 0;
    return c;
}

nlohmann::ordered_json to_json(const Classification& c) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["intent"] = name(c.intent);
    if (std::isfinite(c.confidence)) {
        // The shortest text of the float, read back as a double, is what the
        // writer then prints: 0.99 rather than 0.9900000095367432.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, c.confidence);
        o["confidence"] = std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
    } else {
        o["confidence"] = nullptr;
    }
    o["source"] = name(c.source);
    o["reason"] = c.reason;
    o["elapsed_ms"] = c.elapsed_ms;
    return o;
}

std::string to_json_text(const Classification& c) {
    return to_json(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Utterance::where_am_i() const {
    std::string out = app.empty() ? "an unknown app" : app;
    if (!url.empty()) return out + " (" + host_of(url) + ")";
    if (!window_title.empty()) return out + " \u2014 \"" + window_title + "\"";
    return out;
}

std::string host_of(std::string_view address) {
    std::string_view rest = address;
    if (auto p = rest.find("://"); p != std::string_view::npos) {
        rest = rest.substr(p + 3);
        if (auto q = rest.find("://"); q != std::string_view::npos) rest = rest.substr(0, q);
    }
    if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    return unicode::to_lower(rest);
}

}  // namespace voice

void emit_intent(framework::App& app, const voice::Classification& classification) {
    events::send(app, "intent:classified", voice::to_json(classification));
}
