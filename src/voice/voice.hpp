// Lanes of an utterance and the verdict on one: every utterance that may be
// more than plain dictation is put into one of five lanes (write, execute,
// mixed, control, memory) before anything is done with it. Also the utterance
// record with its where-am-I description.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_util.hpp"

namespace framework {
class App;
}

namespace voice {

// The lane. The in-memory order is fixed; only the names are ever written.
enum class Intent : std::uint8_t {
    write,    // content to be typed at the caret (the default)
    execute,  // act on connected tools; nothing goes to the caret
    mixed,    // data from connected tools, text at the caret
    control,  // a command to the application itself (undo, try again)
    memory,   // something to remember
};

// Which tier decided a verdict.
enum class Source : std::uint8_t {
    corrected,  // a lane the user pinned
    heuristic,  // the local scorer (also the empty utterance)
    model,      // the language-model tier
    fallback,   // the model was wanted and failed; the scorer was too unsure
};

// Lower-case names: the JSON form and the console text.
std::string_view name(Intent intent);
std::string_view name(Source source);

// Reads a lane: one of the five names exactly (case-sensitive), or an object
// whose only key is such a name with null as its value. Any other value is an
// error naming it and the five accepted names. `read_intent` throws
// json_util::ReadError (positioned through `where`) for use inside record readers.
Intent read_intent(const nlohmann::json& value, const json_util::Where& where = {});
std::expected<Intent, std::string> intent_from_json(const nlohmann::json& value);

// One verdict.
struct Classification {
    Intent intent = Intent::write;
    float confidence = 0;  // 0 to 1
    Source source = Source::heuristic;
    std::string reason;
    std::uint64_t elapsed_ms = 0;  // time the classifier spent

    // A verdict with elapsed_ms 0 and the confidence clamped to [0, 1]
    // (a NaN stays as it is).
    static Classification make(Intent intent, Source source, std::string reason, float confidence);
};

// {"intent","confidence","source","reason","elapsed_ms"} in that order, the
// confidence in the shortest form that reads back as the same 32-bit float
// (a NaN confidence is written as null).
nlohmann::ordered_json to_json(const Classification& c);
std::string to_json_text(const Classification& c);  // compact

// What was said and where.
struct Utterance {
    std::string transcript;
    std::string app;  // display name of the frontmost application
    std::string bundle_id;
    std::string window_title;  // title of the focused window
    std::string url;           // active browser tab, when one could be read
    std::string selection;     // selected text; empty unless the caller fills it

    // From the captured application context (display name, bundle id, window
    // title, tab address); the selection starts empty.
    template <class AppContext>
    static Utterance from_context(std::string transcript, const AppContext& context) {
        Utterance u;
        u.transcript = std::move(transcript);
        u.app = context.app_name;
        u.bundle_id = context.bundle_id;
        u.window_title = context.window_title;
        u.url = context.tab_url;
        return u;
    }

    // "Safari (docs.example.org)", "Mail — \"Inbox\"", "an unknown app".
    std::string where_am_i() const;
};

// The host part of an address, lower-cased, with leading "www." removed
// (repeatedly; only in lower case). Ports and user names stay in.
std::string host_of(std::string_view address);

// The tiers of `classify`, replaceable in tests.
struct Tiers {
    std::function<std::optional<Intent>(framework::App&, std::string_view)> pinned;
    std::function<Classification(const Utterance&)> heuristic;
    std::function<std::optional<Classification>(framework::App&, const Utterance&)> model;
};
// The pinned phrases, the local scorer and the model tier.
const Tiers& default_tiers();

// The one entry to lane classification: the empty utterance, a pinned phrase,
// the local scorer and, when `allow_model` and the scorer is unsure, the
// model. Never fails; prints one "[intent] " line with the verdict.
Classification classify(framework::App& app, const Utterance& utterance, bool allow_model,
                        const Tiers& tiers = default_tiers());

}  // namespace voice

// "intent:classified" with the verdict (events::send).
void emit_intent(framework::App& app, const voice::Classification& classification);
