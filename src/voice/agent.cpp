// One hands-free turn: gates, transcription, classification, connectors,
// grounding, up to four planning rounds, then a hold, an answer or the words
// alone; with the stage announcements and plain delivery it shares with the
// confirmation runner.
#include "voice/agent.hpp"

#include <algorithm>
#include <array>

#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "events/events.hpp"
#include "framework/app.hpp"
#include "speech/openrouter.hpp"
#include "store/languages.hpp"
#include "store/settings.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/fit.hpp"
#include "voice/agent_text.hpp"
#include "voice/voice.hpp"

namespace voice::agent {

namespace {

constexpr std::size_t STEPS_PER_ROUND = 6;
constexpr int MAX_ROUNDS = 4;

constexpr std::array<std::string_view, 10> CONFIRMATIONS = {
    "do it",       "yes do it", "confirm",      "confirm it",         "confirmed",
    "yes confirm", "merge it",  "yes merge it", "go ahead and do it", "yes go ahead"};

std::string_view debug_risk(Risk risk) {
    switch (risk) {
        case Risk::read: return "Read";
        case Risk::low: return "Low";
        case Risk::medium: return "Medium";
        case Risk::high: return "High";
    }
    return "Read";
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(between) : "") + parts[i];
    return out;
}

std::string list_notation(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        json_util::append_string(out, ids[i]);
    }
    return out + "]";
}

// Whether a take trimmed of its silence holds speech; the pill detail for
// one that does not ("noise" when something loud was there).
std::optional<std::string_view> no_speech(std::size_t trimmed_samples, const SpeechStats& stats) {
    const bool silent = trimmed_samples < 4000 || stats.voiced_ms < 120 || stats.peak <= 0.015F ||
                        (stats.variation <= 0.35F && stats.ratio <= 6.0F);
    if (!silent) return std::nullopt;
    return stats.peak >= 0.015F ? std::string_view("noise") : std::string_view();
}

// The state of one turn once the tools are known.
struct Turn {
    framework::App& app;
    Host& host;
    std::string transcript;
    profiles::Profile profile;
    std::optional<std::string> selection;
    std::uint64_t restore_delay_ms = 0;
    std::vector<Tool> tools;
    std::optional<std::string> facts;
    bool selection_used = false;
    std::vector<Finding> findings;
    std::vector<PendingAction> pending;

    // Runs one round's steps. False when the turn must end at once (an
    // authorisation failure, already shown).
    bool run_round(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size() && i < STEPS_PER_ROUND; ++i) {
            const Step& step = steps[i];
            auto tool = std::ranges::find_if(
                tools, [&](const Tool& t) { return t.name == step.tool && t.connector == step.connector; });
            if (tool == tools.end()) {
                diag::err("[handsfree] rejected invented step " + step.connector + "/" + step.tool);
                continue;
            }
            Json arguments = step.arguments;
            bool used = false;
            if (selection) {
                used = fill_selection(arguments, *selection);
                selection_used = selection_used || used;
            }
            Json args = arguments.is_object() ? std::move(arguments) : Json::object();
            const std::string summary = describe_args(args);
            if (tool->risk == Risk::high) {
                diag::out("[handsfree] holding irreversible step " + step.connector + "." + step.tool + " " + summary +
                          " for confirmation");
                std::string description = step.tool;
                std::ranges::replace(description, '_', ' ');
                pending.push_back(PendingAction{step.connector, step.tool, std::move(args), now_ms(),
                                                trimmed(description + " " + summary), used});
                continue;
            }
            stage(app, tool->is_read_only ? "reading" : "acting", step.why.empty() ? step.tool : step.why);
            const std::string key = "hf-" + std::to_string(now_ms()) + ":" + std::to_string(i);
            diag::out("[handsfree] invoke " + step.connector + "." + step.tool + " " + summary + " (risk " +
                      std::string(debug_risk(tool->risk)) + ", writes " + (tool->is_read_only ? "false" : "true") +
                      ")");
            Finding finding{step.connector, step.tool, tool->description,  summary, std::nullopt,
                            nullptr,        false,     !tool->is_read_only};
            host.fill_missing(app, step.connector, tool->schema(), args);
            resolve_names(host, step.connector, step.tool, args);
            auto result = host.invoke(step.connector, step.tool, args, key);
            if (result) {
                if (finding.acted) {
                    finding.proof = proof_of(*result, *tool);
                    if (!finding.proof)
                        diag::out("[handsfree] " + step.connector + "." + step.tool + " returned no proof");
                }
                finding.result = std::move(*result);
            } else if (result.error().needs_auth) {
                emit(app, "error", result.error().message + " \xe2\x80\x94 reconnect it");
                return false;
            } else {
                diag::err("[handsfree] step failed: " + result.error().message);
                finding.failed = true;
                finding.result = result.error().message;
            }
            findings.push_back(std::move(finding));
        }
        return true;
    }

    Result rounds(std::vector<Step> steps) {
        for (int round = 0;;) {
            if (!run_round(steps)) return std::string();
            ++round;
            if (std::ranges::any_of(findings, &Finding::acted)) {
                diag::out("[handsfree] done after round " + std::to_string(round) + ": something was written");
                break;
            }
            if (!pending.empty()) break;
            if (round >= MAX_ROUNDS) {
                diag::out("[handsfree] stopping after round " + std::to_string(round) + " (ceiling " +
                          std::to_string(MAX_ROUNDS) + ") \xe2\x80\x94 read " + std::to_string(findings.size()) +
                          " thing(s), wrote nothing");
                break;
            }
            stage(app, "planning", "working out what to do with that");
            auto next = plan(app, transcript, tools, facts, selection.has_value(), findings);
            if (!next) {
                diag::out("[handsfree] continuation failed after round " + std::to_string(round) + ": " + next.error());
                break;
            }
            if (next->empty()) {
                diag::out("[handsfree] planner had nothing more to do after round " + std::to_string(round));
                break;
            }
            diag::out("[handsfree] round " + std::to_string(round + 1) + ": " + std::to_string(next->size()) +
                      " more step(s)");
            steps = std::move(*next);
        }
        return finish();
    }

    Result finish() {
        if (!pending.empty())
            return hold_for_confirmation(app, host, std::move(pending), findings, transcript, profile, selection_used,
                                         restore_delay_ms);
        if (findings.empty())
            return deliver_words_only(app, host, transcript, profile, "no findings", restore_delay_ms);
        stage(app, "composing", profile.label);
        diag::out("[handsfree] composing for destination '" + std::string(profile.id) + "'");
        auto answer = compose(app, transcript, findings, profile);
        if (!answer || trimmed(*answer).empty())
            return deliver_words_only(app, host, transcript, profile, "compose failed", restore_delay_ms);
        if (selection_used) {
            diag::out("[handsfree] selection was used as content \xe2\x80\x94 not pasting over it");
            const std::string line = first_line(*answer);
            emit(app, "applied", line.empty() ? "Done" : line);
            return std::string();
        }
        return host.deliver(app, transcript, fit_to_caret(app, host, *answer, profile), restore_delay_ms);
    }
};

}  // namespace

void stage(framework::App& app, std::string_view name, std::string_view detail) {
    events::send(app, "handsfree:stage",
                 nlohmann::ordered_json{{"stage", std::string(name)}, {"detail", std::string(detail)}});
    emit(app, "polishing", detail);
}

std::string fit_to_caret(framework::App& app, Host& host, const std::string& text, const profiles::Profile& profile) {
    const std::optional<CaretSeen> caret = host.captured_caret(app);
    if (!caret) return text;
    const format::Policy policy{format::fit_policy_terms(dictionary::load_all(app)),
                                profile.id == "chat" || profile.id == "work"};
    std::string fitted = format::fit_traced(text, *caret, policy).first;
    if (fitted != text) diag::out("[handsfree] fitted to caret for '" + std::string(profile.id) + "'");
    return fitted;
}

Result deliver_words_only(framework::App& app, Host& host, const std::string& transcript,
                          const profiles::Profile& profile, std::string_view reason, std::uint64_t restore_delay_ms) {
    diag::out("[handsfree] no tool data (" + std::string(reason) + ") \xe2\x80\x94 delivering the words alone");
    auto polished = openrouter::polish(app, transcript, profiles::system_prompt(profile));
    const std::string text = polished ? *polished : transcript;
    return host.deliver(app, transcript, fit_to_caret(app, host, text, profile), restore_delay_ms);
}

Result run(framework::App& app, std::span<const float> samples) {
    const std::shared_ptr<Host> hosted = HOST(app);
    if (!hosted) {
        diag::err("[handsfree] the agent is not wired to the connectors in this build");
        emit(app, "error", "No connectors available");
        return std::unexpected("no host");
    }
    Host& host = *hosted;

    const settings::Settings settings = settings::load(app.data_dir());
    if (!settings.voice.connectors) {
        emit(app, "error", "Turn on Connectors to use hands-free");
        return std::string();
    }
    const std::uint64_t restore_delay_ms = settings.clipboard.restore_delay_ms;

    const SpeechStats first = host.analyze(samples);
    const std::span<const float> speech = host.trim(samples, first.noise);
    if (auto detail = no_speech(speech.size(), host.analyze(speech))) {
        emit(app, "nospeech", *detail);
        return std::string();
    }
    events::send(app, "pill:state", to_json(Pill{"transcribing", std::nullopt}));

    auto heard = openrouter::stt(app, speech, languages::resolve_set(settings.languages.languages));
    if (!heard) {
        diag::err("[handsfree] transcribe failed: " + heard.error().text);
        emit(app, "error", host.stt_error_message(heard.error()));
        return std::string();
    }
    const std::string transcript = trimmed(heard->text);
    if (transcript.empty()) {
        emit(app, "nospeech", "");
        return std::string();
    }

    const Place place = host.captured_place(app);
    const Classification verdict = classify(app, Utterance::from_context(transcript, place), settings.voice.model_tier);
    emit_intent(app, verdict);
    const profiles::Profile profile = profiles::resolve(place);

    std::optional<std::string> selection;
    if (auto caret = host.captured_caret(app)) {
        std::string selected = trimmed(caret->selected);
        if (char_count(selected) >= 3) {
            diag::out("[handsfree] " + std::to_string(char_count(selected)) +
                      " chars selected \xe2\x80\x94 available as content");
            selection = std::move(selected);
        }
    }

    if (std::ranges::find(CONFIRMATIONS, normalised_words(transcript)) != CONFIRMATIONS.end())
        return run_confirmed(app, host, transcript, profile, restore_delay_ms);

    if (verdict.intent == Intent::control) {
        emit(app, "error", "That's a dictation command \xe2\x80\x94 use the dictate key");
        return std::string();
    }

    std::vector<std::string> configured;
    for (const auto& [id, is_configured] : host.available())
        if (is_configured) configured.push_back(id);
    const std::vector<std::string> picked = pick_connectors(transcript, place.bundle_id, configured, host.registry());
    if (picked.empty())
        return deliver_words_only(app, host, transcript, profile, "no connector referred to", restore_delay_ms);
    stage(app, "connecting", joined(picked, " + "));

    std::vector<std::string> ready;
    std::vector<std::string> skipped;
    for (const std::string& id : picked) {
        const Health health = host.health(id);
        switch (health.state) {
            case Health::State::ready: ready.push_back(id); break;
            case Health::State::not_configured: skipped.push_back(id + " isn't connected yet"); break;
            case Health::State::needs_auth:
                skipped.push_back("reconnect " + id + " \xe2\x80\x94 " + health.reason);
                break;
            case Health::State::unreachable:
            case Health::State::disabled: skipped.push_back(id + " unavailable (" + debug_text(health) + ")"); break;
        }
    }
    if (ready.empty()) {
        emit(app, "error", skipped.empty() ? "No connectors available" : joined(skipped, "; "));
        return std::string();
    }
    if (!skipped.empty())
        diag::out("[handsfree] proceeding with " + list_notation(ready) + "; skipped: " + joined(skipped, "; "));

    Turn turn{app, host, transcript, profile, selection, restore_delay_ms, {}, {}, false, {}, {}};
    for (const std::string& id : ready) {
        auto catalog = host.catalog(id);
        if (!catalog) {
            emit(app, "error", catalog.error().message);
            return std::string();
        }
        std::ranges::move(*catalog, std::back_inserter(turn.tools));
    }
    if (turn.tools.empty()) {
        emit(app, "error", "No tools on those connectors");
        return std::string();
    }
    const auto count = [&](auto pred) { return std::to_string(std::ranges::count_if(turn.tools, pred)); };
    diag::out("[handsfree] " + std::to_string(turn.tools.size()) + " tools offered (" +
              count([](const Tool& t) { return t.risk == Risk::read; }) + " read, " +
              count([](const Tool& t) { return t.risk == Risk::low || t.risk == Risk::medium; }) + " write, " +
              count([](const Tool& t) { return t.risk == Risk::high; }) + " irreversible)");

    turn.facts = ground(app, host, transcript, ready, turn.tools);
    if (turn.facts) diag::out("[handsfree] grounded: " + *turn.facts);
    std::string request = "[handsfree] request: ";
    json_util::append_string(request, transcript);
    diag::out(request);

    stage(app, "planning", "working out what to read");
    auto steps = plan(app, transcript, turn.tools, turn.facts, selection.has_value(), {});
    if (!steps) {
        diag::err("[handsfree] planning failed: " + steps.error());
        emit(app, "error", "Couldn't plan that \xe2\x80\x94 try being more specific");
        return std::string();
    }
    if (steps->empty()) {
        diag::out(
            std::string("[handsfree] ") +
            (!turn.facts && mentions_repo_work(transcript)
                 ? "Couldn't work out which repo \xe2\x80\x94 add your GitHub username in Connectors \xe2\x86\x92 "
                   "Configure"
                 : "Couldn't work out what to look up \xe2\x80\x94 try naming the repo or channel"));
        return deliver_words_only(app, host, transcript, profile, "empty plan", restore_delay_ms);
    }
    return turn.rounds(std::move(*steps));
}

}  // namespace voice::agent
