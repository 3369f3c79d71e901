#include "notes/recorder.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "notes/analysis.hpp"
#include "notes/analyze.hpp"
#include "notes/dock.hpp"
#include "notes/library.hpp"
#include "notes/meeting.hpp"
#include "notes/notes_state.hpp"
#include "store/store.hpp"
#include "notes/sysaudio.hpp"
#include "platform/permissions.hpp"
#include "store/config.hpp"
#include "store/languages.hpp"
#include "store/settings.hpp"
#include "vocab/dictionary.hpp"

namespace notes {

namespace {
const char* const UNTITLED = "Untitled meeting";

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

const char* permission_text(platform::permissions::Permission p) {
    switch (p) {
        case platform::permissions::Permission::granted: return "granted";
        case platform::permissions::Permission::denied: return "denied";
        case platform::permissions::Permission::undetermined: break;
    }
    return "undetermined";
}
}  // namespace

std::vector<std::string> dictionary_terms(const std::vector<dictionary::DictEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (!e.deleted && !text_util::trim_white_space(e.word).empty()) out.push_back(e.word);
    return out;
}

std::vector<std::string> language_hints(const settings::Settings& s) {
    std::vector<std::string> codes = s.languages.languages;
    if (codes.empty()) codes = {s.languages.input};
    std::vector<std::string> out;
    for (const auto& raw : codes) {
        std::string code = trimmed(raw);
        if (code.empty() || code == "auto") continue;
        code = text_util::ascii_lower(trimmed(code.substr(0, code.find_first_of("-_"))));
        if (code.empty() || std::find(out.begin(), out.end(), code) != out.end()) continue;
        out.push_back(code);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> context_pairs(const std::string& title, const settings::Settings& s) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string topic = trimmed(title);
    if (!topic.empty() && text_util::ascii_lower(topic) != text_util::ascii_lower(UNTITLED))
        out.emplace_back("topic", topic);
    std::string code = trimmed(s.languages.input);
    if (!code.empty() && code != "auto") {
        auto name = languages::name(code);
        out.emplace_back("spoken language", name ? std::string(*name) : code);
    }
    return out;
}

nlohmann::ordered_json readiness() {
    const bool supported = sysaudio::imp::available();
    nlohmann::ordered_json j;
    j["key"] = soniox_key().has_value();
    j["microphone"] = permission_text(platform::permissions::microphone());
    j["system_audio"] = supported && platform::permissions::screen_capture_preflight();
    j["system_audio_supported"] = supported;
    return j;
}

}  // namespace notes

// ---- the recording ----

namespace notes {

namespace {

const std::string THEM = "Them";
const std::string YOU = "You";

NotesState* state_of(framework::App& app) { return app.try_state<NotesState>().get(); }

std::string hex4(std::uint32_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    return out;
}

Meeting new_meeting(framework::App& app, const std::optional<std::string>& title) {
    Meeting m;
    const std::string suffix = "-" + hex4(static_cast<std::uint32_t>(::getpid()) & 0xFFFF);
    std::uint64_t seconds = clk::now_s();
    // A quick second recording must not replace the first one in the library.
    while (get(app, std::to_string(seconds) + suffix)) ++seconds;
    m.id = std::to_string(seconds) + suffix;
    m.title = title.value_or(UNTITLED);
    m.started_at = clk::now_s();
    m.updated_at = clk::now_ms();
    m.dirty = true;
    return m;
}

soniox::Sink sink_for(framework::App& app, const std::string& channel) {
    auto line = lifeline::of(app);
    return [line, channel](const soniox::Event& e) {
        line->with([&](framework::App& a) { on_soniox_event(a, e, channel); });
    };
}

void emit_sysaudio(framework::App& app, nlohmann::json payload) { app.emit("notes:sysaudio", payload); }

}  // namespace

std::uint32_t parse_voice(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(v);
}

void on_soniox_event(framework::App& app, const soniox::Event& event, const std::string& channel) {
    if (event.kind == soniox::Event::Kind::final) {
        if (auto* st = state_of(app)) {
            std::lock_guard lock(st->mutex);
            if (st->active) {
                Meeting& m = st->active->meeting;
                const bool them = channel == THEM;
                if (channel == YOU) {
                    m.speaker_map.ensure_person("p_self", "", speakers::Origin::self, std::nullopt);
                    m.speaker_map.record_signal(0, speakers::Signal::Mic, "p_self");
                }
                Segment seg;
                seg.at_ms = event.at_ms;
                seg.text = event.text;
                seg.language = event.language;
                seg.slot = them ? 1000 : 0;
                seg.voice = parse_voice(event.speaker);
                seg.speaker = them ? THEM : YOU;
                m.segments.push_back(std::move(seg));
            }
        }
    }
    app.emit("notes:asr", nlohmann::json{{"channel", channel}, {"event", soniox::to_json(event)}});
}

std::expected<Meeting, std::string> start(framework::App& app, std::optional<std::string> title) {
    using platform::permissions::Permission;
    switch (platform::permissions::microphone()) {
        case Permission::undetermined: return std::unexpected(std::string("mic_permission_needed"));
        case Permission::denied: return std::unexpected(std::string("mic_permission_denied"));
        case Permission::granted: break;
    }
    if (auto gemini = api_key(); !gemini) return std::unexpected(gemini.error());
    auto* st = state_of(app);
    if (!st) return std::unexpected(std::string("notes state poisoned"));
    {
        std::lock_guard lock(st->mutex);
        if (st->active || st->starting) return std::unexpected(std::string("A meeting is already recording"));
        st->starting = true;
    }
    // Whatever fails from here clears the mark.
    struct Starting {
        NotesState* st;
        bool installed = false;
        ~Starting() {
            if (installed) return;
            std::lock_guard lock(st->mutex);
            st->starting = false;
        }
    } starting{st};

    Meeting meeting = new_meeting(app, title);
    auto key = soniox_key();
    if (!key) return std::unexpected(key.error());
    soniox::Bias bias;
    bias.terms = dictionary_terms(dictionary::load_all(app));
    bias.hints = language_hints(settings::load(app.data_dir()));
    bias.context = context_pairs(meeting.title, settings::load(app.data_dir()));

    auto gate = std::make_shared<DuplexGate>();
    soniox::SonioxSession you = soniox::start(*key, bias, sink_for(app, YOU));
    const std::string device = settings::load(app.data_dir()).audio.input_device;
    auto mic_pcm = std::make_shared<PcmBuffer>();
    std::promise<void> capture_stop;
    auto ready = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto ready_word = ready->get_future();
    bool started = lifeline::try_start(
        app, "notes-mic",
        [device, mic_pcm, gate, you, stop = std::make_shared<std::future<void>>(capture_stop.get_future()),
         ready](const std::shared_ptr<lifeline::Lifeline>&) {
            mic_thread(device, mic_pcm, gate, you, std::move(*stop), ready);
        });
    if (!started) {
        you.set_stopped();
        return std::unexpected(std::string("The microphone thread could not start"));
    }
    const auto deadline = clk::now() + std::chrono::seconds(20);
    while (ready_word.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && clk::now() < deadline) {}
    if (ready_word.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        you.set_stopped();
        return std::unexpected(std::string("The microphone didn't start in time"));
    }
    if (auto word = ready_word.get(); !word) {
        you.set_stopped();
        return std::unexpected(word.error());
    }

    auto tap = std::make_shared<TapCounters>();
    auto far_pcm = std::make_shared<PcmBuffer>();
    std::optional<Active::Far> far;
    if (sysaudio::imp::available()) {
        if (!platform::permissions::screen_capture_preflight()) {
            diag::err("[notes] RECORDING WITHOUT THE FAR END — Screen & System Audio Recording is not granted");
            emit_sysaudio(app, {{"blocking", true},
                                {"message",
                                 "Only your microphone will be recorded. macOS hasn't granted Screen & System Audio "
                                 "Recording, so nobody else on this call will appear in the transcript — and speaker "
                                 "names cannot be matched to voices that were never captured."},
                                {"ok", false},
                                {"permission", false}});
        }
        soniox::SonioxSession them = soniox::start(*key, bias, sink_for(app, THEM));
        auto channel = std::make_shared<FarChannel>(gate, tap, far_pcm, feed_of(them));
        auto capture =
            sysaudio::imp::start(app, [channel](std::span<const float> block) { channel->on_far_audio(block); });
        if (!capture) {
            diag::err("[notes] system audio unavailable: " + capture.error());
            emit_sysaudio(app, {{"message", capture.error()}, {"ok", false}});
            them.set_stopped();
        } else {
            diag::out("[notes] system audio captured — far end labelled \"Them\"");
            sysaudio::spawn_tap_watchdog(app, tap);
            gate->armed = true;
            diag::out("[duplex] half-duplex gating armed — mic mutes while the far end speaks");
            far.emplace(Active::Far{them, std::move(*capture)});
        }
    } else {
        emit_sysaudio(app, {{"message", "System audio needs macOS 14.4 or later"}, {"ok", false}});
    }
    std::optional<observe::Polling> observer;
    if (platform::permissions::accessibility_trusted())
        observer = observe::Polling::start(app, you.clock());
    else
        diag::out("[observe] no accessibility permission — speaker names will not be read from the meeting app");

    std::lock_guard lock(st->mutex);
    st->active.emplace(
        Active{meeting, std::move(capture_stop), you, std::move(observer), std::move(far), mic_pcm, far_pcm});
    st->starting = false;
    starting.installed = true;
    diag::out("[notes] meeting " + meeting.id + " started (auto language)");
    if (auto detect = app.try_state<meeting::MicDetectState>()) detect->paused->store(true);
    dock_right(app);
    set_indicator(app, true);
    return meeting;
}

std::expected<Meeting, std::string> stop(framework::App& app) {
    auto* st = state_of(app);
    if (!st) return std::unexpected(std::string("notes state poisoned"));
    std::lock_guard lock(st->mutex);
    if (!st->active) return std::unexpected(std::string("No meeting is recording"));
    Active active = std::move(*st->active);
    st->active.reset();
    active.you.set_stopped();
    if (active.far) {
        active.far->them.set_stopped();
        active.far->tap.stop();
        active.far.reset();
    }
    { auto gone = std::move(active.capture_stop); }
    Meeting& m = active.meeting;
    m.duration_ms = active.you.audio_ms();
    diag::out("[notes] meeting " + m.id + " stopped: " + std::to_string(m.segments.size()) + " segments, " +
              std::to_string(m.duration_ms / 1000) + "s");

    speakers::FinalNaming naming;
    std::optional<std::uint32_t> owner;
    std::set<std::uint32_t> far_voices, mic_voices;
    for (auto& seg : m.segments) {
        const bool them = seg.slot >= 1000;
        if (them) {
            seg.slot = seg.voice + 1000;
            far_voices.insert(seg.voice);
        } else if (!owner || seg.voice == *owner) {
            owner = owner.value_or(seg.voice);
            seg.slot = 0;
        } else {
            if (seg.voice >= 900)
                diag::err("[speakers] mic slot id " + std::to_string(seg.voice) +
                          " is nearing the system base (1000) — ids are about to collide");
            seg.slot = seg.voice;
            mic_voices.insert(seg.voice);
        }
        seg.speaker = naming.label(them ? THEM : YOU, seg.voice);
    }
    diag::out("[notes] settled " + std::to_string(far_voices.size() + mic_voices.size() + (owner ? 1 : 0)) +
              " live voice(s) into speaker slots at stop");

    if (active.observer) {
        const std::string platform(observe::platform_name(active.observer->platform()));
        observe::Log log = active.observer->finish();
        for (const auto& name : log.roster)
            if (std::find(m.participants.begin(), m.participants.end(), name) == m.participants.end())
                m.participants.push_back(name);
        auto spans = [&m] {
            std::vector<std::pair<std::uint32_t, std::uint64_t>> pieces;
            for (const auto& seg : m.segments) pieces.emplace_back(seg.slot, seg.at_ms);
            std::vector<observe::Span> out;
            for (const auto& t : speakers::spans_from(pieces)) out.push_back({t.start_ms, t.duration_ms, t.slot});
            return out;
        };
        auto owner_name = log.self_name ? log.self_name : log.owner_name(spans());
        if (owner_name && !owner_name->empty()) {
            m.speaker_map.ensure_person("p_self", *owner_name, speakers::Origin::self, platform);
            auto& self = m.speaker_map.people["p_self"];
            if (self.name.empty()) self.name = *owner_name;
            if (std::find(m.participants.begin(), m.participants.end(), *owner_name) == m.participants.end())
                m.participants.push_back(*owner_name);
            diag::out("[observe] the meeting window says you are " + *owner_name);
        }
        std::size_t matched = 0;
        for (const auto& [slot, name] : log.attribute(spans())) {
            const std::string id = "p_dom_" + std::to_string(slot);
            m.speaker_map.ensure_person(id, name, speakers::Origin::dom, platform);
            m.speaker_map.record_signal(slot, speakers::Signal::Dom, id);
            ++matched;
        }
        if (!log.readings.empty() || matched > 0) {
            diag::out("[observe] " + platform + ": " + std::to_string(log.readings.size()) + " reading(s), " +
                      std::to_string(matched) + " of " + std::to_string(log.roster.size()) +
                      " people matched to a voice");
            std::error_code ec;
            const auto dir = app.data_dir() / "meetings" / m.id;
            std::filesystem::create_directories(dir, ec);
            if (!ec) {
                const auto file = dir / "speakers.observations.ndjson";
                if (auto w = store::atomic_write(file, log.to_ndjson(m.id, platform, 0)); !w)
                    diag::err("[observe] could not write " + file.string() + ": " + w.error());
            }
        }
    }

    (void)save(app, m);
    app.emit("notes:speakers", nlohmann::json{{"meeting", m.id}});
    release_on_top(app);
    if (auto detect = app.try_state<meeting::MicDetectState>()) detect->paused->store(false);
    set_indicator(app, false);
    app.emit_text("notes:stopped", to_compact(m));
    std::vector<std::uint8_t> you_pcm, them_pcm;
    {
        std::lock_guard buffer(active.mic_pcm->mutex);
        you_pcm = active.mic_pcm->bytes;
    }
    {
        std::lock_guard buffer(active.far_pcm->mutex);
        them_pcm = active.far_pcm->bytes;
    }
    analysis_thread(app, m.id, std::move(you_pcm), std::move(them_pcm), dictionary_terms(dictionary::load_all(app)));
    return m;
}

std::expected<bool, std::string> set_paused(framework::App& app, bool paused) {
    auto* st = state_of(app);
    if (!st) return std::unexpected(std::string("notes state poisoned"));
    std::lock_guard lock(st->mutex);
    if (!st->active) return std::unexpected(std::string("No meeting is recording"));
    st->active->you.set_paused(paused);
    if (st->active->far) st->active->far->them.set_paused(paused);
    diag::out(std::string("[notes] ") + (paused ? "paused" : "resumed"));
    return paused;
}

bool is_paused(framework::App& app) {
    auto* st = state_of(app);
    if (!st) return false;
    std::lock_guard lock(st->mutex);
    return st->active && st->active->you.paused();
}

std::optional<Meeting> current(framework::App& app) {
    auto* st = state_of(app);
    if (!st) return std::nullopt;
    std::lock_guard lock(st->mutex);
    if (!st->active) return std::nullopt;
    Meeting m = st->active->meeting;
    m.duration_ms = st->active->you.audio_ms();
    return m;
}

}  // namespace notes
