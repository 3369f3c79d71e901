#include "dictation/pipeline.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "account/auth.hpp"
#include "store/metrics.hpp"
#include "events/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "dictation/deliver.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/drift.hpp"
#include "speech/openrouter.hpp"
#include "dictation/regenerate.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "os/caret.hpp"
#include "os/keys.hpp"
#include "os/paste.hpp"
#include "vocab/corrections.hpp"
#include "vocab/fit.hpp"
#include "vocab/harvest.hpp"
#include "store/languages.hpp"
#include "vocab/profiles.hpp"
#include "voice/intent.hpp"
#include "voice/voice.hpp"

namespace {

constexpr std::uint16_t RETURN_KEY = 36;
constexpr std::size_t MIN_TRIMMED_SAMPLES = 4000;  // 250 ms at 16 kHz

bool blank(std::string_view s) { return text_util::trim_white_space(s).empty(); }

metrics::AudioFigures figures(const vad::Stats& s) { return {s.frames, s.voiced_ms, s.peak, s.noise, s.ratio, s.cv}; }

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Ends the take with a pill state and an empty text.
std::expected<std::string, std::string> end_with(framework::App& app, std::string_view state,
                                                 std::string_view detail = {}) {
    emit(app, state, detail);
    return std::string();
}

// The polish level's pill detail and system prompt; none for "none" and for
// an assessed Skip (no service call).
struct Level {
    bool call = true;
    bool local_cleanup = false;  // auto → Skip
    std::string detail;
    std::string system;
};

Level choose_level(const std::string& cleanup, const std::string& corrected, const profiles::Profile& profile,
                   const std::string& tone_and_language, const std::string& workspace_block,
                   const std::string& dictionary_hint) {
    const std::string standard =
        profiles::system_prompt(profile) + tone_and_language + workspace_block + dictionary_hint;
    const std::string heavy =
        profiles::system_prompt_heavy(profile) + tone_and_language + workspace_block + dictionary_hint;
    if (cleanup == "none") return {false, false, {}, {}};
    if (cleanup == "light")
        return {true, false, "cleanup", profiles::system_prompt_light() + tone_and_language + dictionary_hint};
    if (cleanup == "high") return {true, false, "polishing", heavy};
    if (cleanup == "auto") {
        const auto [level, messiness] = intent::assess(corrected, profile.id);
        diag::out("[pipeline] auto \xe2\x86\x92 " + std::string(intent::debug_name(level)) + " (messiness " +
                  fixed(messiness, 2) + ")");
        switch (level) {
            case intent::Correction::Skip: return {false, true, "tidy", {}};
            case intent::Correction::Heavy: return {true, false, "polishing", heavy};
            case intent::Correction::Standard: break;
        }
    }
    return {true, false, std::string(profile.label), standard};
}

}  // namespace

bool holds_speech(const vad::Stats& stats) { return metrics::holds_speech(figures(stats)); }

std::string stt_error_message(const config::Error& error) {
    const std::string signed_out = "Signed out \xe2\x80\x94 open CorvoLin and sign in again";
    const std::string timed_out = "Transcription timed out \xe2\x80\x94 please try again";
    const std::string offline = "No connection \xe2\x80\x94 check your network and try again";
    using config::ErrorKind;
    switch (error.kind) {
        case ErrorKind::signed_out: return signed_out;
        case ErrorKind::timed_out: return timed_out;
        case ErrorKind::http_status:
            if (error.status == 401 || error.status == 403) return signed_out;
            if (error.status == 408 || error.status == 504) return timed_out;  // the service's own time-outs
            break;
        // Nothing came back: refused before sending, no connection, or a
        // transport failure the client could not name.
        case ErrorKind::not_sent:
        case ErrorKind::no_answer:
        case ErrorKind::transport:
        case ErrorKind::text_only: return offline;
        case ErrorKind::unreadable_body: break;
    }
    return "CorvoLin couldn't transcribe that \xe2\x80\x94 please try again";
}

std::expected<std::string, std::string> run_pipeline_streamed(framework::App& app, std::span<const float> capture,
                                                              std::uint64_t gen, std::optional<std::string> streamed) {
    // 1. Sign-in.
    if (!auth::valid_token(app)) return end_with(app, "error", "Sign in to CorvoLin to dictate");
    const auto started = clk::now();

    // 2. The prepared take, or the files now.
    settings::Settings settings;
    std::vector<dictionary::DictEntry> dictionary;
    std::optional<std::vector<snippets::SnippetEntry>> snippets;
    if (auto prepared = take_prepared(app, gen)) {
        metrics::record([](metrics::Dictation& d) { d.prefetch_hit = true; });
        settings = std::move(prepared->settings);
        dictionary = std::move(prepared->dictionary);
        snippets = std::move(prepared->snippets);
    } else {
        metrics::record([](metrics::Dictation& d) { d.prefetch_hit = false; });
        diag::out("[pipeline] prefetch miss \xe2\x80\x94 loading settings + dictionary from disk");
        settings = settings::load(app.data_dir());
        dictionary = dictionary::load(app);
    }

    // 3. Languages and the take's figures.
    const std::vector<std::string> languages = languages::resolve_set(settings.languages.languages);
    const std::uint64_t audio_secs = capture.size() / 16000;
    metrics::record([&](metrics::Dictation& d) {
        d.route = languages.empty() ? "auto" : "prior:" + join(languages, "+");
        d.cleanup_level = settings.auto_cleanup;
        d.audio_secs = static_cast<float>(capture.size()) / 16000.0f;
    });

    // 4-5. Speech detection on the trimmed take.
    const vad::Stats raw_stats = vad::analyze(capture);
    const std::span<const float> trimmed = trim_silence(capture, raw_stats.noise);
    metrics::record([&](metrics::Dictation& d) { d.trimmed_secs = static_cast<float>(trimmed.size()) / 16000.0f; });
    const vad::Stats stats = vad::analyze(trimmed);
    if (trimmed.size() < MIN_TRIMMED_SAMPLES || !holds_speech(stats))
        return end_with(app, "nospeech", stats.peak >= 0.015f ? "noise" : "");

    // 6. Poor audio is only a warning.
    const float snr = metrics::snr_db(stats.peak, stats.noise);
    const bool poor = metrics::poor_audio(figures(stats));
    metrics::record([&](metrics::Dictation& d) {
        d.snr_db = snr;
        d.poor_audio = poor;
    });
    if (poor) {
        const std::string message = stats.peak < 0.03f
                                        ? "Your mic is very quiet \xe2\x80\x94 check the input level or device"
                                        : "Lots of background noise \xe2\x80\x94 accuracy may suffer";
        diag::out("[pipeline] poor audio (" + fixed(snr, 1) + " dB SNR): " + message);
        events::send(app, "audio:quality", nlohmann::ordered_json(message));
    }

    // 7-8. Transcribing, with the take's bias terms.
    events::send(app, "pill:state", to_json(Pill{"transcribing", {}}));
    Captured captured = captured_snapshot(app);
    std::vector<std::string> terms = build_vocabulary(dictionary, captured);
    metrics::record([n = terms.size()](metrics::Dictation& d) { d.vocabulary_terms = n; });
    openrouter::set_vocabulary(std::move(terms));

    // 9-12. The streamed transcript, or an upload.
    const auto stt_started = clk::now();
    std::string transcript;
    if (streamed && !blank(*streamed)) {
        diag::out("[stt] streamed transcript used \xe2\x80\x94 batch ensemble skipped");
        metrics::record([](metrics::Dictation& d) { d.streamed = true; });
        transcript = std::string(text_util::trim_white_space(*streamed));
    } else {
        diag::out("[stt] language prior: " + languages::describe_set(languages));
        auto response = openrouter::stt(app, trimmed, languages);
        if (!response) {
            openrouter::clear_vocabulary();
            diag::err("[pipeline] transcription failed: " + response.error().text);
            return end_with(app, "error", stt_error_message(response.error()));
        }
        transcript = response->text;
        if (!blank(transcript))
            drift::note_detected_language(app, transcript, response->detected_lang, response->low_confidence,
                                          languages);
    }
    openrouter::clear_vocabulary();
    const std::uint64_t stt_ms = clk::ms_since(stt_started);
    diag::out("[timing] transcribe: " + std::to_string(stt_ms) + "ms");
    metrics::record([stt_ms](metrics::Dictation& d) { d.stt_total_ms = stt_ms; });

    // 13. Transcripts that are no dictation.
    if (blank(transcript)) return end_with(app, "nospeech");
    const bool clearly_spoken = stats.voiced_ms >= 400 && stats.cv >= 0.5f && stats.ratio >= 8.0f;
    if (!clearly_spoken && intent::is_hallucination_phrase(transcript)) return end_with(app, "nospeech", "noise");
    if (dictionary::is_prompt_echo(transcript, dictionary)) return end_with(app, "nospeech", "noise");

    // 14-15. A bare snippet trigger is delivered as its expansion, unpolished.
    if (!snippets) snippets = snippets::load(app);
    if (snippets::is_only_trigger(transcript, *snippets)) {
        const std::string text = snippets::expand(transcript, *snippets);
        std::string app_name;
        if (auto ctx = app.try_state<DictationContext>()) {
            std::lock_guard lock(ctx->mutex);
            app_name = ctx->captured.app.describe();
        }
        auto result =
            deliver(app, transcript, text, app_name, "snippet", false, audio_secs, settings.clipboard.restore_delay_ms);
        const std::uint64_t total = clk::ms_since(started);
        diag::out("[timing] TOTAL (snippet, no polish): " + std::to_string(total) + "ms");
        metrics::record([total](metrics::Dictation& d) {
            d.total_ms = total;
            d.outcome = "snippet";
        });
        return result;
    }

    // 16. The dictionary's corrections.
    const std::string corrected =
        dictionary::apply_corrections(dictionary::correct_transcript(transcript, dictionary), dictionary);
    if (!dictionary.empty() && corrected == transcript) diag::out("[pipeline] dictionary: no change to raw transcript");

    // 17. The context again (the tab address may have arrived) and the profile.
    captured = captured_snapshot(app);
    const profiles::Profile& profile = profiles::resolve(captured.app);
    diag::out("[pipeline] context: app='" + captured.app.app_name + "' title='" + captured.app.window_title +
              "' url='" + context::loggable_url(captured.app.tab_url) + "' \xe2\x86\x92 profile '" +
              std::string(profile.id) + "' (workspace: " + std::to_string(captured.hints.files.size()) + " files, " +
              std::to_string(captured.hints.symbols.size()) + " symbols)");
    metrics::record([&](metrics::Dictation& d) { d.profile_id = std::string(profile.id); });

    // 18-19. The lane, and spoken control when routing is on.
    const voice::Classification classification =
        voice::classify(app, voice::Utterance::from_context(corrected, captured.app),
                        settings.voice.routing && settings.voice.model_tier);
    emit_intent(app, classification);
    if (settings.voice.routing)
        if (auto handled = route_intent(app, classification.intent, corrected, classification.confidence))
            return std::move(*handled);

    // 20. Polish at the chosen level.
    const std::string tone = settings.tone_for(profile.id);
    const std::string out_lang = settings.language_for(profile.id);
    diag::out("[pipeline] auto_cleanup=" + settings.auto_cleanup + " tone='" + tone + "' out_lang='" + out_lang + "'");
    const auto polish_started = clk::now();
    const bool workspace_in_prompt =
        profile.id == "prompt" && (!captured.hints.files.empty() || !captured.hints.symbols.empty());
    const Level level = choose_level(
        settings.auto_cleanup, corrected, profile, profiles::tone_hint(tone) + languages::directive(out_lang),
        workspace_in_prompt ? captured.hints.prompt_block() : std::string(), dictionary::prompt_hint(dictionary));
    bool degraded = false;
    std::string polished = corrected;
    if (settings.auto_cleanup != "none") emit(app, "polishing", level.detail);
    if (level.local_cleanup) {
        polished = intent::light_cleanup(corrected);
    } else if (level.call) {
        auto reply = openrouter::polish(app, corrected, level.system);
        if (reply) {
            polished = std::move(*reply);
        } else {
            diag::err("[pipeline] polish failed: " + reply.error().text + " \xe2\x80\x94 deterministic local cleanup");
            degraded = true;
            polished = intent::light_cleanup(corrected);
        }
    }

    // 21. The second pass of the dictionary and the snippets.
    std::string text = snippets::expand(dictionary::apply_corrections(polished, dictionary), *snippets);
    diag::out("[timing] polish: " + std::to_string(clk::ms_since(polish_started)) + "ms");
    metrics::record([degraded](metrics::Dictation& d) { d.degraded = degraded; });

    // 22. A spoken Return request: the first one only teaches.
    bool send_return = false;
    if (auto shortened = format::take_spoken_return(text)) {
        text = std::move(*shortened);
        if (settings.spoken_return_explained) {
            diag::out("[pipeline] spoken 'press enter' \xe2\x86\x92 Return after paste");
            send_return = true;
        } else {
            diag::out("[pipeline] spoken 'press enter' seen for the first time \xe2\x80\x94 explaining");
            // Only this flag changes, on the settings as they are now: saving
            // the take's copy would undo any setting changed since the press.
            (void)settings::update(app.data_dir(), [](settings::Settings& s) { s.spoken_return_explained = true; });
            events::send(app, "hint:spoken-return", nlohmann::ordered_json(nullptr));
        }
    }

    // 23. Nothing left to paste.
    if (blank(text)) {
        if (send_return) {
            diag::out("[pipeline] bare 'press enter' \xe2\x80\x94 sending Return, nothing to paste");
            keys::plain_key(RETURN_KEY);
            emit(app, "applied", "");
        } else {
            emit(app, "idle", "");
        }
        const std::uint64_t total = clk::ms_since(started);
        metrics::record([total](metrics::Dictation& d) { d.total_ms = total; });
        return std::string();
    }

    // 24. Fit to the text around the caret.
    if (captured.caret) {
        const format::Policy policy{format::fit_policy_terms(dictionary), profile.is_messaging()};
        auto [fitted, trace] = format::fit_traced(text, *captured.caret, policy);
        if (fitted != text) metrics::record([](metrics::Dictation& d) { d.caret_fitted = true; });
        text = std::move(fitted);
    }

    // 25. Remembered for regenerate and spoken control.
    if (auto last = app.try_state<LastDictation>()) {
        std::lock_guard lock(last->mutex);
        last->shot = LastShot{captured, corrected};
    }

    // 26. Deliver.
    auto result = deliver(app, corrected, text, captured.app.describe(), profile.id, degraded, audio_secs,
                          settings.clipboard.restore_delay_ms);

    // 27. Follow-ups.
    const bool landed = paste::PASTE_LANDED.load();
    if (landed)
        lifeline::start(app, "paste-check", [text](const std::shared_ptr<lifeline::Lifeline>& line) {
            line->with([&](framework::App& app) { caret::verify_paste(app, text); });
        });
    if (settings.learning.auto_learn && captured.caret) {
        auto nouns = screen_proper_nouns(captured.caret->before, captured.caret->after);
        if (!nouns.empty()) harvest::start(app, std::move(nouns));
    }
    if (result && send_return && landed) {
        diag::out("[pipeline] sending Return after a confirmed paste");
        keys::plain_key(RETURN_KEY);
    } else if (send_return) {
        diag::err("[pipeline] paste didn't land \xe2\x80\x94 NOT sending Return");
    }
    const std::uint64_t total = clk::ms_since(started);
    diag::out("[timing] TOTAL (transcribe\xe2\x86\x92paste): " + std::to_string(total) + "ms");
    metrics::record([total](metrics::Dictation& d) { d.total_ms = total; });
    return result;
}

void start_pipeline(framework::App& app, std::vector<float> samples, std::optional<stream::Session> session,
                    std::uint64_t gen) {
    auto held = std::make_shared<std::optional<stream::Session>>(std::move(session));
    lifeline::start(app, "pipeline",
                    [samples = std::move(samples), held, gen](const std::shared_ptr<lifeline::Lifeline>& line) {
                        line->with([&](framework::App& app) {
                            metrics::THREAD_GEN = gen;
                            std::optional<std::string> streamed;
                            if (*held) streamed = stream::Session::finish(std::move(**held));
                            held->reset();
                            (void)run_pipeline_streamed(app, samples, gen, std::move(streamed));
                            openrouter::clear_vocabulary();
                            metrics::finish(app);
                        });
                    });
}
