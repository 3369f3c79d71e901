// Irreversible steps held for a spoken "confirm", and running them once the
// user says it.
#include <algorithm>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "events/events.hpp"
#include "framework/app.hpp"
#include "voice/agent.hpp"
#include "voice/agent_text.hpp"

namespace voice::agent {

namespace {

constexpr std::uint64_t EXPIRY_MS = 90'000;

std::string answer_line(std::string_view answer) {
    std::string line = first_line(answer);
    return line.empty() ? "Done" : line;
}

}  // namespace

Result hold_for_confirmation(framework::App& app, Host& host, std::vector<PendingAction> held,
                             const std::vector<Finding>& findings, const std::string& transcript,
                             const profiles::Profile& profile, bool selection_used, std::uint64_t restore_delay_ms) {
    std::string text;
    for (std::size_t i = 0; i < held.size(); ++i) text += (i ? ", then " : "") + held[i].description;
    if (auto pending = app.try_state<Pending>()) {
        std::lock_guard lock(pending->mutex);
        pending->actions = std::move(held);
    }
    diag::out("[handsfree] awaiting confirmation for: " + text);
    emit(app, "error", "Say \"confirm\" to " + text + " \xe2\x80\x94 it can't be undone");
    if (findings.empty() || selection_used) return std::string();
    auto answer = compose(app, transcript, findings, profile);
    if (!answer) return std::unexpected(answer.error());
    return host.deliver(app, transcript, fit_to_caret(app, host, *answer, profile), restore_delay_ms);
}

Result run_confirmed(framework::App& app, Host& host, const std::string& transcript, const profiles::Profile& profile,
                     std::uint64_t restore_delay_ms) {
    std::vector<PendingAction> held;
    if (auto pending = app.try_state<Pending>()) {
        std::lock_guard lock(pending->mutex);
        held = std::exchange(pending->actions, {});
    }
    if (held.empty()) {
        emit(app, "error", "Nothing to confirm");
        return std::string();
    }
    const std::uint64_t now = clk::now_ms();
    if (std::ranges::any_of(
            held, [&](const PendingAction& a) { return (now > a.held_at_ms ? now - a.held_at_ms : 0) > EXPIRY_MS; })) {
        emit(app, "error", "That expired \xe2\x80\x94 say what you want again");
        return std::string();
    }

    // Every held step's tool is found before the first one runs: an
    // irreversible step must not go ahead when a later one of the same
    // request cannot.
    std::vector<Tool> descriptors;
    for (const PendingAction& action : held) {
        auto catalog = host.catalog(action.connector);
        if (!catalog) {
            emit(app, "error", "Couldn't reach that connector");
            return std::string();
        }
        auto tool = std::ranges::find_if(
            *catalog, [&](const Tool& t) { return t.connector == action.connector && t.name == action.tool; });
        if (tool == catalog->end()) {
            emit(app, "error", "That action is no longer available");
            return std::string();
        }
        descriptors.push_back(std::move(*tool));
    }

    std::vector<Finding> findings;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const PendingAction& action = held[i];
        const Tool& tool = descriptors[i];
        stage(app, "acting", action.description);
        Json args = action.arguments.is_object() ? action.arguments : Json::object();
        const std::string summary = describe_args(args);
        const std::string key = "hf-confirm-" + std::to_string(now_ms()) + ":" + std::to_string(i);
        diag::out("[handsfree] CONFIRMED " + action.connector + "." + action.tool + " " + summary);
        Finding finding{action.connector, action.tool, tool.description, summary, std::nullopt, nullptr, false, true};
        host.fill_missing(app, action.connector, tool.schema(), args);
        resolve_names(host, action.connector, action.tool, args);
        auto result = host.invoke(action.connector, action.tool, args, key);
        if (result) {
            finding.proof = proof_of(*result, tool);
            finding.result = std::move(*result);
        } else {
            diag::err("[handsfree] confirmed action failed: " + result.error().message);
            finding.failed = true;
            finding.result = result.error().message;
        }
        findings.push_back(std::move(finding));
    }

    auto answer = compose(app, transcript, findings, profile);
    if (!answer) return std::unexpected(answer.error());
    if (std::ranges::any_of(held, &PendingAction::uses_selection)) {
        diag::out("[handsfree] confirmed action used the selection \xe2\x80\x94 not pasting over it");
        emit(app, "applied", answer_line(*answer));
        return std::string();
    }
    return host.deliver(app, transcript, fit_to_caret(app, host, *answer, profile), restore_delay_ms);
}

}  // namespace voice::agent
