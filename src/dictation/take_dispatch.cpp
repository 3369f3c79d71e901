// The dispatcher: turns the lines of `hotkey-tap` (and the toggle command's
// "FN_DOWN"/"FN_UP") into takes. One take at a time for all four roles; the
// released key's role decides what is done with the recording, on a thread
// of its own, so the dispatcher is ready for the next line at once.
#include "dictation/take_dispatch.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "store/metrics.hpp"
#include "events/events.hpp"
#include "base/diag.hpp"
#include "dictation/capture.hpp"
#include "dictation/command_mode.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/mic.hpp"
#include "speech/openrouter.hpp"
#include "dictation/pipeline.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "os/context.hpp"
#include "os/hotkey.hpp"
#include "store/settings.hpp"
#include "vocab/learning.hpp"
#include "voice/agent.hpp"

namespace take_dispatch {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

enum class Role { dictation, command, edit, handsfree };

struct Trigger {
    std::string_view line;
    std::string_view printed;
    Role role;
    bool press;
};

constexpr Trigger TRIGGERS[] = {
    {"FN_DOWN", "[hotkey] FN_DOWN", Role::dictation, true},
    {"FN_UP", "[hotkey] FN_UP", Role::dictation, false},
    {"CMD_DOWN", "[hotkey] CMD_DOWN (command mode)", Role::command, true},
    {"CMD_UP", "[hotkey] CMD_UP", Role::command, false},
    {"EDIT_DOWN", "[hotkey] EDIT_DOWN (edit mode)", Role::edit, true},
    {"EDIT_UP", "[hotkey] EDIT_UP", Role::edit, false},
    {"AGENT_DOWN", "[hotkey] AGENT_DOWN (hands-free)", Role::handsfree, true},
    {"AGENT_UP", "[hotkey] AGENT_UP", Role::handsfree, false},
};

// What every successful press does besides starting the microphone: a health
// probe, the end of a running learning watch, the pill brought up.
void after_press(framework::App& app) {
    lifeline::start(app, "warm", [](const std::shared_ptr<lifeline::Lifeline>&) { openrouter::warm(); });
    learn::WATCH_GEN.fetch_add(1);
    if (hotkey::PILL_REQUEST.installed()) app.run_on_main([&app] { hotkey::PILL_REQUEST(app); });
}

// The take flag that the toggle command reads.
void set_recording(framework::App& app, bool recording) {
    if (auto tap = app.try_state<hotkey::HotkeyTap>()) tap->recording.store(recording);
}

// The audio sink of a streamed dictation take: every block goes into the
// session held in LiveStream; dropped when there is none or the lock is busy.
capture::Sink stream_sink(framework::App& app) {
    return [live = app.try_state<LiveStream>()](std::span<const float> block) {
        if (!live) return;
        std::unique_lock lock(live->mutex, std::try_to_lock);
        if (lock && live->session) live->session->push(block);
    };
}

class TakeDispatcher {
public:
    explicit TakeDispatcher(framework::App& app) : app_(app) {}

    void handle(const std::string& line) {
        if (line.empty()) return;
        if (line == "READY") {
            diag::out("[hotkey] hotkey-tap monitor active");
            return;
        }
        for (const Trigger& t : TRIGGERS) {
            if (line != t.line) continue;
            diag::out(t.printed);
            if (t.press)
                t.role == Role::dictation ? dictation_press() : other_press(t.role);
            else
                t.role == Role::dictation ? dictation_release() : other_release(t.role);
            return;
        }
        diag::out("[hotkey] listener: " + line);
    }

private:
    void dictation_press() {
        if (slot_) {
            diag::out("[hotkey] already recording \xe2\x80\x94 ignoring start");
            return;
        }
        const std::uint64_t gen = begin_dictation_context(app_);
        metrics::begin(gen);
        const auto pressed = Clock::now();
        const settings::Settings settings = settings::load(app_.data_dir());

        capture::Sink sink;
        if (auto session = stream::open_stream(app_, settings)) {
            if (auto live = app_.try_state<LiveStream>()) {
                std::lock_guard lock(live->mutex);
                live->session = std::move(*session);
            }
            sink = stream_sink(app_);
        }
        auto started = capture::start_with_sink(device(settings), std::move(sink));
        if (!started) {
            diag::err("[capture] start failed: " + started.error());
            metrics::record([](metrics::Dictation& d) { d.outcome = "mic_error"; });
            metrics::finish(app_);
            // A session opened for this take would otherwise stay open (and
            // paid for) until the next press.
            drop_live_session();
            emit(app_, "error", "Mic unavailable");
            return;
        }
        slot_ = std::move(*started);
        pressed_at_ = pressed;
        dictation_started_ = Clock::now();
        set_recording(app_, true);
        events::send(app_, "dictation:start", nlohmann::ordered_json(nullptr));
        const std::uint64_t acquisition = ms_between(pressed, Clock::now());
        metrics::record([acquisition](metrics::Dictation& d) { d.mic_acquisition_ms = acquisition; });
        after_press(app_);
        context::start_context_capture(app_, gen, true);
        start_prefetch(app_, gen);
        saved_gen_ = gen;
    }

    void other_press(Role role) {
        if (slot_) {
            diag::out("[hotkey] already recording \xe2\x80\x94 ignoring start");
            return;
        }
        const settings::Settings settings = settings::load(app_.data_dir());
        auto started = capture::start_with_sink(device(settings), {});
        if (!started) {
            diag::err("[capture] start failed: " + started.error());
            emit(app_, "error", "Mic unavailable");
            return;
        }
        slot_ = std::move(*started);
        set_recording(app_, true);
        events::send(app_, role == Role::handsfree ? "handsfree:start" : "command:start",
                     nlohmann::ordered_json(nullptr));
        after_press(app_);
        if (role == Role::handsfree) context::start_context_capture(app_, begin_dictation_context(app_), false);
    }

    void dictation_release() {
        if (!slot_) return;
        capture::Capture take = std::move(*slot_);
        slot_.reset();
        set_recording(app_, false);
        events::send(app_, "dictation:stop", nlohmann::ordered_json(nullptr));
        const auto released = Clock::now();
        const std::uint64_t recording = dictation_started_ ? ms_between(*dictation_started_, released) : 0;
        metrics::record([recording](metrics::Dictation& d) { d.recording_ms = recording; });
        report_first_audio(*take.signal);

        const std::optional<capture::DeadMic> dead = capture::dead_mic(*take.signal);
        const auto finishing = Clock::now();
        std::vector<float> samples = capture::Capture::finish(std::move(take));
        const std::uint64_t dsp = ms_between(finishing, Clock::now());
        metrics::record([dsp, dead](metrics::Dictation& d) {
            d.dsp_ms = dsp;
            if (dead) d.dead_mic = std::string(capture::to_text(*dead));
        });

        if (dead) {
            diag::err("[capture] dead mic: " + std::string(capture::to_text(*dead)));
            emit(app_, "error",
                 *dead == capture::DeadMic::FromTheStart
                     ? "No audio from your mic \xe2\x80\x94 check macOS mic permission"
                     : "Your mic stopped sending audio \xe2\x80\x94 try again");
            mic::check_after_dictation(app_);
            metrics::finish(app_);
            // Nothing will be transcribed: the take's session is closed now
            // rather than left open until the next press.
            drop_live_session();
        } else {
            mic::check_after_dictation(app_);
            const std::uint64_t gen = dictation_started_ ? saved_gen_ : DICTATION_GEN.load();
            start_pipeline(app_, std::move(samples), take_live_session(), gen);
        }
        dictation_started_.reset();
        pressed_at_.reset();
    }

    void other_release(Role role) {
        if (!slot_) return;
        capture::Capture take = std::move(*slot_);
        slot_.reset();
        set_recording(app_, false);
        events::send(app_, role == Role::handsfree ? "handsfree:stop" : "command:stop",
                     nlohmann::ordered_json(nullptr));
        std::vector<float> samples = capture::Capture::finish(std::move(take));
        mic::check_after_dictation(app_);
        lifeline::start(app_, role == Role::handsfree ? "agent" : "command",
                        [role, samples = std::move(samples)](const std::shared_ptr<lifeline::Lifeline>& line) {
                            line->with([&](framework::App& app) {
                                if (role == Role::handsfree)
                                    voice::agent::run(app, samples);
                                else
                                    (void)run_command(app, samples, role == Role::edit);
                            });
                        });
    }

    // The device setting: empty means the system's default input.
    static std::optional<std::string> device(const settings::Settings& settings) {
        if (settings.audio.input_device.empty()) return std::nullopt;
        return settings.audio.input_device;
    }

    std::optional<stream::Session> take_live_session() {
        auto live = app_.try_state<LiveStream>();
        if (!live) return std::nullopt;
        std::lock_guard lock(live->mutex);
        return std::exchange(live->session, std::nullopt);
    }

    // Dropping the session ends its audio; its task closes the connection.
    void drop_live_session() { (void)take_live_session(); }

    // How long the microphone took to deliver its first samples after the key
    // press: the words a user says at once must not be cut off.
    void report_first_audio(const capture::Signal& signal) const {
        const std::int64_t first = signal.first_block_ns.load(std::memory_order_relaxed);
        if (!pressed_at_ || first == 0) return;
        const Clock::time_point at{Clock::duration(first)};
        diag::out("[timing] first audio: " + std::to_string(ms_between(*pressed_at_, at)) + " ms after the key press");
    }

    framework::App& app_;
    std::optional<capture::Capture> slot_;
    std::optional<Clock::time_point> dictation_started_;
    std::optional<Clock::time_point> pressed_at_;
    std::uint64_t saved_gen_ = 0;
};

}  // namespace

void run(const std::shared_ptr<lifeline::Lifeline>& line, channel::Receiver<std::string> rx) {
    std::optional<TakeDispatcher> dispatcher;
    while (auto trigger = rx.recv()) {
        // A line that arrives after the application has gone ends the loop.
        const bool handled = line->with([&](framework::App& app) {
            if (!dispatcher) dispatcher.emplace(app);
            dispatcher->handle(*trigger);
        });
        if (!handled) break;
    }
    // Every sender is gone: a take still held just stops, without events.
}

}  // namespace take_dispatch
