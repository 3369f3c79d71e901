// Regenerate, re-polish and spoken control. The last take is only read here:
// repeated regenerations all start from the same transcript and context.
#include "dictation/regenerate.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "account/auth.hpp"
#include "events/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "dictation/dictation_state.hpp"
#include "speech/openrouter.hpp"
#include "framework/app.hpp"
#include "os/clipboard.hpp"
#include "os/paste.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "vocab/corrections.hpp"
#include "vocab/dictionary.hpp"
#include "store/languages.hpp"
#include "vocab/profiles.hpp"
#include "vocab/workspace.hpp"
#include "voice/heuristic.hpp"

namespace {

// A spoken lane below this confidence (or not a number) is dictated as text.
constexpr float ROUTE_CONFIDENCE = 0.6f;
// Between the undo and the new paste, so the target has taken the ⌘Z.
constexpr std::chrono::milliseconds UNDO_SETTLE{120};

constexpr const char* FRESH_PHRASING =
    " Give a fresh alternative phrasing \xE2\x80\x94 reword it differently from a previous attempt while keeping the "
    "same meaning and roughly the same length.";

std::string trimmed(std::string_view text) { return std::string(text_util::trim_white_space(text)); }

std::optional<LastShot> last_shot(framework::App& app) {
    auto holder = app.try_state<LastDictation>();
    if (!holder) return std::nullopt;
    std::lock_guard lock(holder->mutex);
    return holder->shot;
}

bool has_last_shot(framework::App& app) {
    auto holder = app.try_state<LastDictation>();
    if (!holder) return false;
    std::lock_guard lock(holder->mutex);
    return holder->shot.has_value();
}

// The profile's standard prompt, its tone and its output language: what a
// re-polish and a regenerate share.
std::string base_prompt(const profiles::Profile& profile, const settings::Settings& prefs) {
    std::string system = profiles::system_prompt(profile);
    system += profiles::tone_hint(prefs.tone_for(profile.id));
    system += languages::directive(prefs.language_for(profile.id));
    return system;
}

}  // namespace

std::expected<std::string, std::string> run_regenerate(framework::App& app) {
    if (!auth::valid_token(app)) {
        emit(app, "error", "Sign in to CorvoLin to dictate");
        return std::string();
    }
    auto shot = last_shot(app);
    if (!shot) {
        emit(app, "error", "Nothing to regenerate yet");
        return std::string();
    }
    const std::string raw = shot->raw;
    if (trimmed(raw).empty()) return std::string();

    const auto dictionary = dictionary::load(app);
    const settings::Settings prefs = settings::load(app.data_dir());
    const profiles::Profile& profile = profiles::resolve(shot->captured.app);

    emit(app, "polishing", "regenerating");
    std::string system = base_prompt(profile, prefs);
    const auto& hints = shot->captured.hints;
    if (profile.id == "prompt" && (!hints.files.empty() || !hints.symbols.empty())) system += hints.prompt_block();
    system += dictionary::prompt_hint(dictionary);
    system += FRESH_PHRASING;

    auto polished = openrouter::polish(app, raw, system);
    if (!polished || trimmed(*polished).empty()) {
        emit(app, "error", "Couldn't regenerate");
        return std::unexpected(std::string("regenerate failed"));
    }
    const std::string text = dictionary::apply_corrections(trimmed(*polished), dictionary);
    diag::out("[regenerate] " + text);

    const std::optional<std::string> saved = clipboard::save();
    paste::undo();
    clk::sleep_for(UNDO_SETTLE);
    auto pasted = paste::paste(text);

    history::append(app, raw, text, shot->captured.app.describe(), profile.id);
    emit_result(app, raw, text, false);

    if (!pasted) {
        clipboard::restore(saved);
        emit(app, "error", "Couldn't access clipboard");
        return std::unexpected(pasted.error());
    }
    if (*pasted) {  // left on the clipboard for a manual ⌘V
        emit(app, "error", "Qib can't paste \xE2\x80\x94 press \xE2\x8C\x98V");
        return text;
    }
    clk::sleep_for(std::chrono::milliseconds(prefs.clipboard.restore_delay_ms));
    clipboard::restore(saved);
    emit(app, "applied", text);
    return text;
}

std::expected<void, std::string> repolish_history(framework::App& app, std::string_view id) {
    auto entry = history::get(app, id);
    if (!entry) return std::unexpected(std::string("entry not found"));
    if (trimmed(entry->raw).empty()) return std::unexpected(std::string("nothing to re-polish"));

    const settings::Settings prefs = settings::load(app.data_dir());
    const auto dictionary = dictionary::load(app);
    const profiles::Profile& profile = profiles::by_id(entry->profile);
    const std::string system = base_prompt(profile, prefs) + dictionary::prompt_hint(dictionary);

    auto polished = openrouter::polish(app, entry->raw, system);
    if (!polished || trimmed(*polished).empty()) return std::unexpected(std::string("re-polish failed"));
    history::update_polished(app, id, dictionary::apply_corrections(trimmed(*polished), dictionary));
    return {};
}

std::optional<std::expected<std::string, std::string>> route_intent(framework::App& app, voice::Intent intent,
                                                                    std::string_view text, float confidence) {
    // A NaN fails this comparison too.
    if (intent == voice::Intent::write || !(confidence >= ROUTE_CONFIDENCE)) return std::nullopt;
    switch (intent) {
        case voice::Intent::execute:
        case voice::Intent::mixed:
            diag::out("[intent] " + std::string(voice::name(intent)) +
                      " lane recognised but no connectors are wired yet \xE2\x80\x94 falling back to write");
            return std::nullopt;
        case voice::Intent::memory:
            diag::out("[intent] memory lane recognised but voice memory ships later \xE2\x80\x94 writing it");
            return std::nullopt;
        case voice::Intent::write: return std::nullopt;
        case voice::Intent::control: break;
    }
    const auto action = voice::heuristic::control_action(text);
    if (!action) return std::nullopt;
    if (!has_last_shot(app)) {
        diag::out("[intent] control '" + std::string(voice::heuristic::debug_name(*action)) +
                  "' with nothing to act on \xE2\x80\x94 treating as text");
        return std::nullopt;
    }
    if (*action == voice::heuristic::ControlAction::Regenerate) {
        diag::out("[intent] control \xE2\x86\x92 regenerate the last dictation");
        return run_regenerate(app);
    }
    diag::out("[intent] control \xE2\x86\x92 undo the last paste");
    paste::undo();
    emit(app, "applied", "Undone");
    return std::expected<std::string, std::string>(std::string());
}
