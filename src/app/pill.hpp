// The dictation pill: a floating panel docked at the screen edge the user
// chose, placed again when free room at the bottom of the screen comes or
// goes, when the front end expands it, and after the user drags it (it then
// snaps to the nearest edge, which is remembered). The names are the ones
// the rest of the program knows without a namespace; app/index.hpp gives
// them back their bare names.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/workspace.hpp"

namespace framework {
class App;
}

namespace pill {

inline constexpr double PILL_WIDTH = 480;
inline constexpr double PILL_COLLAPSED_HEIGHT = 260;
inline constexpr double PILL_EXPANDED_HEIGHT = 560;

// The height the last placement used, in logical points; 0 before the first.
inline std::atomic<double> PILL_HEIGHT{0.0};
// Counts every move of the pill window: its placements and the user's drags.
std::uint64_t moves();

// Top-left corner of the pill in logical points, relative to the screen's
// top-left corner, for a W x H point screen, pill height h, the stored edge
// text and offset, and whether the screen is filled.
struct PillPosition {
    double x = 0, y = 0;
    bool operator==(const PillPosition&) const = default;
};
PillPosition pill_position(double W, double H, double h, std::string_view edge, double offset, bool filled);

// Whether the screen leaves no room below the windows: no menu bar or dock
// takes room on the main screen, or the focused window reaches within 40
// points of its bottom.
bool screen_is_filled();
// The same on a given workspace.
bool screen_is_filled(platform::workspace::Workspace& ws);
// The two tests of screen_is_filled on given readings (frames in pixels).
bool menu_bar_hidden(const std::optional<platform::workspace::Screen>& main_screen);
std::optional<double> frontmost_window_bottom_gap(const std::optional<platform::workspace::Screen>& main_screen,
                                                  const std::optional<platform::workspace::Rect>& window);

// Main thread. Makes the pill a non-activating floating panel.
void configure_pill_overlay(framework::App& app);
// Main thread. Sizes the pill 480 x h and puts it on its edge; "pill:edge".
void place_pill(framework::App& app, double h);
// Starts the thread that places the pill again whenever screen_is_filled
// changes (checked every 1.2 s).
void watch_screen_fill(framework::App& app);
// Starts the thread that configures and places the pill again 0.4, 1.6 and
// 4.6 s from now.
void settle_pill(framework::App& app);


// Whether a move of the pill window to `at` (physical pixels) is the one the
// last placement asked for, rather than the user's drag.
bool is_own_pill_move(double scale, int at_x, int at_y);

// Main thread, for every move of the pill window: snaps the pill 260 ms after
// the last move of a burst.
void snap_pill_after_drag(framework::App& app);
// Main thread: the snap itself (decide, save, place).
void snap_pill_to_edge(framework::App& app);

}  // namespace pill
