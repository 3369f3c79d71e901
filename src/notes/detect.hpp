// Meeting detection and the meeting pill. A thread asks the sound server
// every 700 ms which applications hold the microphone; one that has held it
// long enough is announced once ("meeting:detected") and the meeting pill
// comes up to offer the notetaker; when nothing holds the microphone any
// more, "meeting:ended" and the pill goes. The pill window takes the pointer
// only over the box its page declares; a second thread switches it between
// taking clicks and letting them through as the pointer comes and goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clk.hpp"
#include "notes/meeting.hpp"

namespace framework {
class App;
struct InputRect;
}  // namespace framework
namespace lifeline {
class Lifeline;
}

namespace meeting {

// ---- The pill window.

// A box in the pill window's own logical coordinates.
struct HitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const HitRect&) const = default;
};

struct HitSlot {
    std::mutex mutex;
    std::optional<HitRect> rect;
};

// Whether the pill is meant to be on screen.
inline std::atomic<bool> PILL_VISIBLE{false};
// The box the page declared clickable; none until it declares one.
inline HitSlot HIT;

// Posts the show (true) or hide (false) of the pill to the main thread.
void set_detect_pill(framework::App& app, bool visible);
// Main thread: the procedures set_detect_pill posts.
void show_pill(framework::App& app);
void hide_pill(framework::App& app);
void set_hit_bounds(std::optional<HitRect> rect);

// Where the pill goes: centred on the monitor, 12 pixels below its top
// (physical pixels).
struct PhysicalPoint {
    int x = 0, y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};
PhysicalPoint pill_position(int monitor_x, int monitor_y, int monitor_width, int window_width);

// The clickable area in physical screen pixels.
struct Area {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Area&) const = default;
};
Area clickable_area(int window_x, int window_y, double scale, const HitRect& rect);

// The pass-through decision from tick to tick.
class PassThrough {
public:
    // One tick with the pill visible; true when the wanted state (take the
    // pointer or let it through) differs from the last one set and must be
    // sent now.
    bool tick(const std::optional<Area>& area, const std::optional<std::pair<double, double>>& cursor);
    // The pill is hidden: the next visible tick sends its state again.
    void reset() { last_.reset(); }
    bool take() const { return take_; }

private:
    std::optional<bool> last_;
    bool take_ = false;
    std::uint32_t outside_ = 0;
};

// The pill's input shape for a declared box: the box in whole logical
// pixels that cover it.
std::vector<framework::InputRect> pill_shape(const std::optional<HitRect>& rect);

// The pass-through thread's body: a tick every 50 ms while the application lives.
void passthrough_loop(const std::shared_ptr<lifeline::Lifeline>& line);
// Starts the pass-through thread (for the life of the process).
void spawn_passthrough(framework::App& app);

// Hides the pill, brings the main window back in front with the focus and
// emits "meeting:open-notetaker".
void open_notetaker(framework::App& app);

namespace imp {

// The identifiers of the applications holding the microphone, in the
// server's order, each once; Apple's own but FaceTime and the recorders and
// dictation tools of the excluded list are left out.
std::vector<std::string> active_mic_apps();
bool is_known_meeting_app(std::string_view bundle_id);
std::string friendly_name(std::string_view bundle_id);

// What an announcement and an end do beyond the detection state.
struct Effects {
    std::function<void(const MicDetectedInfo&)> detected;
    std::function<void()> ended;
};

// The detection thread's working state; one tick after each 700 ms sleep.
class Detector {
public:
    // `list`: the applications holding the microphone; `in_call`: whether a
    // meeting platform is in a call now.
    Detector(std::function<std::vector<std::string>()> list, std::function<bool()> in_call);
    void tick(const std::atomic<bool>& enabled, const std::atomic<bool>& paused, CurrentDetection& current,
              const Effects& effects);
    // Whether the last tick asked for the list and found nothing: every
    // further tick changes nothing until something holds the microphone.
    bool idle() const { return idle_; }
    // `n` ticks left out while idle: each would only have moved the wall
    // time it compares with, so a machine that slept meanwhile is still told
    // by the next tick.
    void skipped(std::int64_t n);

private:
    std::function<std::vector<std::string>()> list_;
    std::function<bool()> in_call_;
    std::map<std::string, clk::MonoTime> first_seen_;
    std::map<std::string, clk::MonoTime> announced_;
    std::map<std::string, clk::MonoTime> quiet_until_;
    bool held_before_ = false;
    bool idle_ = false;
    clk::WallTime last_wall_;
};

// The detection thread's body: a tick every 700 ms while the application
// lives. While the last tick found nothing holding the microphone and the
// sound server can say when that changes, it waits for the change instead,
// then goes on at its 700 ms beat.
void detect_loop(const std::shared_ptr<lifeline::Lifeline>& line, std::shared_ptr<std::atomic<bool>> enabled,
                 std::shared_ptr<std::atomic<bool>> paused, std::shared_ptr<CurrentDetection> current);
// Starts the detection thread (for the life of the process).
void spawn(framework::App& app, std::shared_ptr<std::atomic<bool>> enabled, std::shared_ptr<std::atomic<bool>> paused,
           std::shared_ptr<CurrentDetection> current);

}  // namespace imp

}  // namespace meeting
