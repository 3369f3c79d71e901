// Command and edit mode. The selection copy (⌘C), the vocabulary load and the
// transcription overlap on three scoped threads, so a command costs about one
// transcription plus one polish call. The user's clipboard is saved before
// ⌘C overwrites it and put back on every ending, except when the rewrite is
// left on the clipboard for a manual ⌘V.
#include "dictation/command_mode.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "account/auth.hpp"
#include "store/metrics.hpp"
#include "account/usage.hpp"
#include "events/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "dictation/dictation_state.hpp"
#include "store/generation.hpp"
#include "speech/openrouter.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/vad.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "os/clipboard.hpp"
#include "os/paste.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "vocab/corrections.hpp"
#include "vocab/dictionary.hpp"
#include "store/languages.hpp"
#include "vocab/learning.hpp"
#include "vocab/snippets.hpp"
#include "voice/command.hpp"
#include "voice/voice.hpp"

namespace {

// Shorter than this many samples (250 ms at 16 kHz) is no command.
constexpr std::size_t MIN_SAMPLES = 4000;
// A take this loud that still holds no speech was noise.
constexpr float NOISE_PEAK = 0.015f;

// Unicode scalar values of a UTF-8 text (its non-continuation bytes).
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char b : text) n += (b & 0xC0) != 0x80;
    return n;
}

std::string trimmed(std::string_view text) { return std::string(text_util::trim_white_space(text)); }

// Writes the history entry and counts the usage beside the command thread.
void start_history(framework::App& app, std::string raw, std::string text, std::uint64_t audio_secs) {
    lifeline::start(
        app, "command-history",
        [raw = std::move(raw), text = std::move(text), audio_secs](const std::shared_ptr<lifeline::Lifeline>& line) {
            line->with([&](framework::App& app) {
                history::append(app, raw, text, "Command", "command");
                usage::bump(app, usage::count_words(text), audio_secs);
            });
        });
}

// The transcript of the take: the user's languages first; when that call
// fails, once more with open-set detection; empty when both fail.
std::string transcribe(framework::App& app, std::span<const float> trimmed_take,
                       const std::vector<std::string>& languages, std::uint64_t gen) {
    metrics::THREAD_GEN = gen;
    auto first = openrouter::stt(app, trimmed_take, languages);
    if (first) return trimmed(first->text);
    diag::err("[command] transcribe failed: " + first.error().text + " \xE2\x80\x94 trying both-engine auto");
    auto second = openrouter::stt(app, trimmed_take, {});
    if (second) return trimmed(second->text);
    return {};
}

}  // namespace

std::expected<std::string, std::string> run_command(framework::App& app, std::span<const float> capture,
                                                    bool force_instruction) {
    // 1. Sign-in.
    if (!auth::valid_token(app)) {
        emit(app, "error", "Sign in to CorvoLin to dictate");
        return std::string();
    }
    const auto started = clk::now();

    // 2. Settings and the spoken languages.
    const settings::Settings prefs = settings::load(app.data_dir());
    const std::vector<std::string> languages = languages::resolve_set(prefs.languages.languages);

    // 3-4. Speech, decided before anything touches the clipboard.
    const vad::Stats raw_stats = vad::analyze(capture);
    const std::span<const float> trimmed_take = trim_silence(capture, raw_stats.noise);
    const vad::Stats stats = vad::analyze(trimmed_take);
    if (trimmed_take.size() < MIN_SAMPLES || !holds_speech(stats)) {
        emit(app, "nospeech", stats.peak >= NOISE_PEAK ? "noise" : "");
        return std::string();
    }

    // 5-6.
    events::send(app, "pill:state", to_json(Pill{"transcribing", {}}));
    const std::optional<std::string> saved = clipboard::save();
    const auto copy_started = clk::now();

    // 7. Selection copy, vocabulary load and transcription at once.
    std::string selection;
    std::vector<dictionary::DictEntry> dictionary;
    std::vector<snippets::SnippetEntry> snippets;
    std::string transcript;
    {
        const std::uint64_t gen = DICTATION_GEN.load();
        std::jthread copy([&selection] { selection = clipboard::copy_selection().value_or(std::string()); });
        std::jthread vocabulary([&app, &dictionary, &snippets] {
            dictionary = dictionary::load(app);
            snippets = snippets::load(app);
        });
        std::jthread speech([&app, &transcript, trimmed_take, &languages, gen] {
            transcript = transcribe(app, trimmed_take, languages, gen);
        });
    }

    // 8.
    const bool has_selection = !selection.empty();
    diag::out(std::string("[command] selection captured: has_selection=") + (has_selection ? "true" : "false") + " (" +
              std::to_string(char_count(selection)) + " chars)");
    diag::out("[timing] transcribe + selection copy (concurrent): " + std::to_string(clk::ms_since(copy_started)) +
              "ms");

    // 9.
    if (transcript.empty()) {
        clipboard::restore(saved);
        emit(app, "nospeech", "");
        return std::string();
    }

    // 10. The kind of command.
    command::CommandKind kind = command::CommandKind::Replacement;
    if (has_selection)
        kind = force_instruction ? command::CommandKind::Instruction : command::classify(transcript, selection);
    diag::out("[command] kind=" + std::string(command::debug_name(kind)) +
              " force_instruction=" + (force_instruction ? "true" : "false"));

    // 11. The lane, for the front end only.
    voice::Utterance utterance = voice::Utterance::from_context(transcript, captured_context(app));
    utterance.selection = selection;
    emit_intent(app, voice::classify(app, utterance, false));

    // 12-14. The rewrite.
    emit(app, "polishing", "rewriting");
    std::string system;
    std::string user;
    if (kind == command::CommandKind::Instruction) {
        system = command::instruction_system_prompt();
        user = command::compose_instruction_user(transcript, selection);
    } else {
        system = command::system_prompt(has_selection);
        user = command::compose_user(transcript, selection);
    }
    system += languages::directive(prefs.languages.output_default);
    system += dictionary::prompt_hint(dictionary);
    auto reply = openrouter::polish(app, user, system);

    // 15.
    if (!reply || trimmed(*reply).empty()) {
        diag::err("[command] rewrite failed: " +
                  (reply ? "blank reply \"" + *reply + "\"" : "error \"" + reply.error().text + "\""));
        clipboard::restore(saved);
        emit(app, "error", "Qib couldn't rewrite that");
        return std::unexpected(std::string("rewrite failed"));
    }

    // 16-17.
    std::string text = dictionary::apply_corrections(trimmed(*reply), dictionary);
    if (kind == command::CommandKind::Replacement) text = snippets::expand(text, snippets);
    diag::out("[command] rewrite: " + text);
    const std::string raw = has_selection ? selection : transcript;
    const std::uint64_t audio_secs = capture.size() / 16000;

    // 18. Delivery.
    auto pasted = paste::paste(text);
    if (!pasted) {
        diag::err("[command] clipboard write failed: " + pasted.error());
        clipboard::restore(saved);
        emit(app, "error", "Couldn't access clipboard");
        return std::unexpected(pasted.error());
    }
    start_history(app, raw, text, audio_secs);
    emit_result(app, raw, text, false);
    const bool left_on_clipboard = *pasted;
    if (!left_on_clipboard) {
        learn::watch_after_paste(app, text);
        clk::sleep_for(std::chrono::milliseconds(prefs.clipboard.restore_delay_ms));
        clipboard::restore(saved);
        emit(app, "applied", text);
    } else {
        diag::err("[command] auto-paste didn't land \xE2\x80\x94 rewrite left on clipboard for \xE2\x8C\x98V");
        emit(app, "error", "Qib can't paste \xE2\x80\x94 press \xE2\x8C\x98V");
    }

    // 19.
    diag::out("[timing] TOTAL (command): " + std::to_string(clk::ms_since(started)) + "ms");
    return text;
}
