// Click-through of the pill: the pill window is much larger than the pill it
// shows, so it takes the pointer only over the rectangles the front end
// reports as interactive and lets clicks elsewhere through to the windows
// below. A tracking thread follows the pointer and tells the front end
// ("pill:cursor") whether it is over the pill.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace overlay {

// One hit area in logical points, relative to the pill window's top-left corner.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Every side of a hit area reaches this many points further.
inline constexpr double MARGIN = 6;

struct HitAreas {
    std::mutex mutex;
    std::vector<Rect> rects;
};
inline HitAreas HIT;
// Whether the pointer was over a hit area at the last evaluation.
inline std::atomic<bool> OVER{false};

// A Rect from {"x","y","w","h"} (numbers; other keys ignored) or [x, y, w, h].
std::expected<Rect, std::string> read_rect(const nlohmann::json& v);
// A list of them (the `rects` argument of set_pill_hit_areas).
std::expected<std::vector<Rect>, std::string> read_rects(const nlohmann::json& v);

// Whether (px, py) lies on or inside some area grown by MARGIN.
bool hit(const std::vector<Rect>& rects, double px, double py);
// The areas grown by MARGIN, as whole pixels that cover them.
std::vector<framework::InputRect> input_shape(const std::vector<Rect>& rects);

// Starts the tracking thread (every 40 ms).
void start_tracking(framework::App& app);
// Main thread. Replaces the hit areas and evaluates at once.
void set_pill_hit_areas(framework::App& app, std::vector<Rect> rects);
// Main thread. on: clicks pass through the pill except over its hit areas;
// off: the whole pill window takes the pointer.
void set_pass_through(framework::App& app, bool on);
// Main thread. One hit test; on a change of state, switches click-through and
// emits "pill:cursor" {over}.
void evaluate(framework::App& app);

}  // namespace overlay
