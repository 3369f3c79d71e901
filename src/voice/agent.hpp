// The hands-free agent: one spoken request carried from the take to an answer
// pasted at the caret, made from the user's connected tools. The turn picks
// the connectors the request is about, grounds what it can, lets the language
// model plan tool calls in up to four rounds, runs the safe calls at once and
// holds irreversible ones until the user says "confirm".
//
// The agent sits below the connectors and the dictation pipeline, so it
// reaches them through `Host`, which the shell installs at start-up (`HOST`).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hook.hpp"
#include "store/config.hpp"
#include "vocab/profiles.hpp"

namespace framework {
class App;
}

namespace voice::agent {

using Json = nlohmann::json;

// ---- What the agent sees of the connectors.

// How much harm a tool call can do, in increasing order.
enum class Risk : std::uint8_t { read, low, medium, high };
// "read", "low", "medium", "high".
std::string_view risk_name(Risk risk);

// How a write proves it happened: a JSON Pointer into its result, or a tool
// that reads the written object back.
struct Verification {
    enum class Kind : std::uint8_t { response_field, read_back };
    Kind kind = Kind::response_field;
    std::string value;
};

// One tool of a ready connector.
struct Tool {
    std::string connector;
    std::string name;
    std::string description;
    std::shared_ptr<const Json> input_schema;
    bool is_read_only = false;
    Risk risk = Risk::medium;
    std::optional<Verification> verification;

    const Json& schema() const;
};

// A failed connector operation: whether signing in again would help, and the
// sentence for the user.
struct ToolError {
    bool needs_auth = false;
    std::string message;
};

struct Health {
    enum class State : std::uint8_t { ready, not_configured, needs_auth, unreachable, disabled };
    State state = State::not_configured;
    std::string reason;
};
// "Unreachable { reason: \"…\" }" (the kinds with a reason; the bare kind otherwise).
std::string debug_text(const Health& health);

// A tool argument whose value is picked by a spoken name from another tool's list.
struct Lookup {
    std::string tool;               // lower case
    std::string arg;                // dotted path of the argument
    std::string via;                // the tool that lists the choices
    std::vector<std::string> copy;  // arguments copied into the listing call
    std::string results;            // JSON Pointer to the choices
    std::string match;              // field compared with the name
    std::string value;              // field that becomes the argument
};

// A live search for something the user named.
struct NameResolver {
    std::string tool;
    std::string query_arg;
    std::string query_template;  // "{}" stands for the name
    std::string results;         // JSON Pointer to the hits; may be empty
    std::string name_field;
    std::string noun;
};

// What the agent reads of one compiled-in connector.
struct ConnectorInfo {
    std::string id;
    std::vector<std::string> spoken_names;
    std::vector<std::string> keywords;
    std::vector<std::string> arg_defaults;  // argument names
    std::vector<Lookup> lookups;
    std::optional<NameResolver> name_resolver;
    std::vector<std::pair<std::string, std::string>> config_labels;  // field, label
};

// Connector id → saved setting → value.
using SavedConfig = std::map<std::string, std::map<std::string, std::string>>;

// ---- What the agent sees of the dictation pipeline.

struct SpeechStats {
    std::uint32_t voiced_ms = 0;
    float peak = 0;
    float noise = 0;
    float ratio = 0;
    float variation = 0;
};

// The application the take's key went down in.
struct Place {
    std::string bundle_id;
    std::string app_name;
    std::string window_title;
    std::string tab_url;
};

struct CaretSeen {
    std::string role;
    std::string before;
    std::string selected;
    std::string after;
};

// Everything the turn uses of the modules above it.
class Host {
public:
    virtual ~Host() = default;

    // Connectors.
    virtual const std::vector<ConnectorInfo>& registry() = 0;
    // Every catalog connector's id and whether it is configured, in order.
    virtual std::vector<std::pair<std::string, bool>> available() = 0;
    virtual Health health(const std::string& id) = 0;
    virtual std::expected<std::vector<Tool>, ToolError> catalog(const std::string& id) = 0;
    // An empty key is neither sent nor looked up.
    virtual std::expected<Json, ToolError> invoke(const std::string& id, const std::string& tool, const Json& args,
                                                  const std::string& key) = 0;
    virtual SavedConfig saved_config(framework::App& app) = 0;
    virtual void fill_missing(framework::App& app, const std::string& id, const Json& schema, Json& args) = 0;
    virtual std::optional<std::string> pending_name(const Json& args, std::string_view path) = 0;
    virtual std::optional<std::string> pick_id(const std::vector<Json>& choices, std::string_view name,
                                               std::string_view match_field, std::string_view value_field) = 0;
    virtual void apply_id(Json& args, std::string_view path, std::string_view id) = 0;

    // Dictation.
    virtual SpeechStats analyze(std::span<const float> samples) = 0;
    virtual std::span<const float> trim(std::span<const float> samples, float noise) = 0;
    virtual std::string stt_error_message(const config::Error& error) = 0;
    virtual Place captured_place(framework::App& app) = 0;
    virtual std::optional<CaretSeen> captured_caret(framework::App& app) = 0;
    virtual std::expected<std::string, std::string> deliver(framework::App& app, std::string_view raw,
                                                            std::string_view text, std::uint64_t restore_delay_ms) = 0;
};

// Installed by the shell; a test installs its own with a `Use`.
inline hook::Hook<std::shared_ptr<Host>(framework::App&)> HOST;

// ---- Records of a turn.

// A planned tool call.
struct Step {
    std::string connector;
    std::string tool;
    Json arguments;  // null when the plan gave none
    std::string why;
};

// An executed tool call.
struct Finding {
    std::string connector;
    std::string tool;
    std::string tool_description;
    std::string args;  // describe_args of the arguments
    std::optional<std::string> proof;
    Json result;  // a failed call: the user's sentence as a string
    bool failed = false;
    bool acted = false;  // the tool changes things
};

// An irreversible step waiting for a spoken "confirm".
struct PendingAction {
    std::string connector;
    std::string tool;
    Json arguments;  // an object, the selection filled in
    std::uint64_t held_at_ms = 0;
    std::string description;
    bool uses_selection = false;
};

// The held steps of the last turn that held any (managed state).
struct Pending {
    std::mutex mutex;
    std::vector<PendingAction> actions;
};

using Result = std::expected<std::string, std::string>;

// ---- The turn.

// Runs one hands-free turn for a take (16 kHz mono samples): success with the
// delivered text (empty when nothing was pasted) or failure with a text.
Result run(framework::App& app, std::span<const float> samples);

// ---- Stages, clock, proofs, plain delivery.

// "handsfree:stage" {stage, detail} and the pill "polishing" with the detail.
void stage(framework::App& app, std::string_view name, std::string_view detail);
// Milliseconds since the Unix epoch on the program clock, never repeating or
// going back within the process (one more than the last when the clock has
// not moved), so keys made from it stay distinct.
std::uint64_t now_ms();
// What a successful write's result shows of its effect, by the tool's
// response-field pointer; nothing for a read-back or no verification.
std::optional<std::string> proof_of(const Json& result, const Tool& tool);
std::string fit_to_caret(framework::App& app, Host& host, const std::string& text, const profiles::Profile& profile);
// Polishes the transcript with the profile's prompt (the raw words when that
// fails) and pastes it.
Result deliver_words_only(framework::App& app, Host& host, const std::string& transcript,
                          const profiles::Profile& profile, std::string_view reason, std::uint64_t restore_delay_ms);
// Whether the text talks about repository work (plain substrings: "pr" in
// "print" counts).
bool mentions_repo_work(std::string_view text);

// ---- Connector picking and words.

// Whether `text`, lower-cased with its punctuation turned into spaces, holds
// `name` as whole words, or `name` + "s".
bool mentions(std::string_view text, std::string_view name);
// The connectors a request is about, in registry order: by spoken name, else
// by keyword among the configured ones, else by the frontmost application.
std::vector<std::string> pick_connectors(std::string_view transcript, std::string_view bundle_id,
                                         const std::vector<std::string>& configured_ids,
                                         const std::vector<ConnectorInfo>& registry);
// The words of a text: ASCII lowered, split at non-alphanumerics and at a
// capital after a small letter or a digit ("openIssue" → open, issue).
std::vector<std::string> words_of(std::string_view text);

// ---- Planning.

// The tools shown to the planner: all of them up to 20, else the 20 that
// score best against the transcript's words.
std::vector<const Tool*> select_tools(std::string_view transcript, const std::vector<Tool>& tools);
float tool_score(const std::vector<std::string>& transcript_words, const Tool& tool);
// The catalog as compact JSON, keys in byte order.
std::string catalog_text(const std::vector<const Tool*>& tools);
std::string planner_prompt(bool selection);
std::string planner_message(std::string_view transcript, const std::string& catalog,
                            const std::optional<std::string>& facts, const std::vector<Finding>& findings);
// Reads the planner's answer (fences and prose around the array ignored);
// "unparseable plan: …" when it is no list of steps.
std::expected<std::vector<Step>, std::string> read_steps(std::string_view answer);
std::expected<std::vector<Step>, std::string> plan(framework::App& app, std::string_view transcript,
                                                   const std::vector<Tool>& tools,
                                                   const std::optional<std::string>& facts, bool selection,
                                                   const std::vector<Finding>& findings);

// ---- Grounding.

// The known facts of a turn: filled-in arguments, looked-up names, saved
// settings, an owner/repo said outright or capitalised words and what a
// search found for them. Nothing when there is nothing to say.
std::optional<std::string> ground(framework::App& app, Host& host, std::string_view request,
                                  const std::vector<std::string>& ready_ids, const std::vector<Tool>& tools);

// ---- Arguments.

// Replaces "{{SELECTION}}" in every string of `value`; true when any took it.
bool fill_selection(Json& value, std::string_view selection);
// "(key=value, …)", values cut at 40 characters; "(no arguments)".
std::string describe_args(const Json& arguments);
// Replaces spoken names by the ids the connector's listing tool gives.
void resolve_names(Host& host, const std::string& connector, std::string_view tool, Json& arguments);

// ---- Confirmation.

Result hold_for_confirmation(framework::App& app, Host& host, std::vector<PendingAction> held,
                             const std::vector<Finding>& findings, const std::string& transcript,
                             const profiles::Profile& profile, bool selection_used, std::uint64_t restore_delay_ms);
Result run_confirmed(framework::App& app, Host& host, const std::string& transcript, const profiles::Profile& profile,
                     std::uint64_t restore_delay_ms);

// ---- Composition.

std::string composer_prompt(const profiles::Profile& profile);
std::string composer_message(std::string_view transcript, const std::vector<Finding>& findings);
// `text` cut to at most `max` bytes, never inside a UTF-8 character.
std::string_view cut_utf8(std::string_view text, std::size_t max);
std::expected<std::string, std::string> compose(framework::App& app, std::string_view transcript,
                                                const std::vector<Finding>& findings, const profiles::Profile& profile);

}  // namespace voice::agent
