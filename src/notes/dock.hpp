// While a meeting is recorded the main window is docked as a tall, narrow
// panel at the right edge of the primary screen; its previous frame is kept
// and put back when the front end undocks it. While docked, the window's
// frame is not saved as the user's own. Window changes are posted to the main
// thread; callers never wait for them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/workspace.hpp"

namespace framework {
class App;
}

namespace notes {

// The main window's frame before docking, physical pixels.
struct PriorGeometry {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const PriorGeometry&) const = default;
};

struct PriorGeometryState {
    std::mutex mutex;
    std::optional<PriorGeometry> geometry;
};
inline PriorGeometryState PRIOR_GEOMETRY;

// The docked frame on a work area (physical pixels) at `scale`: as wide as
// 500 points (rounded) or the work area, whichever is narrower, the work
// area's height, at its right edge. A window whose minimum width
// (`min_width`, points) is above 500 gets that width instead: the window
// system would not make it narrower, and the panel, placed for 500, would
// reach past the screen's edge.
platform::workspace::Rect dock_frame(const platform::workspace::Rect& work_area, double scale, double min_width = 0);

bool is_docked();
void dock_right(framework::App& app);
void undock(framework::App& app);
// Main thread.
void dock_right_on_main(framework::App& app, bool dock);
// Posts: the main window no longer stays on top (it stays docked).
void release_on_top(framework::App& app);
// "notes:recording" {"active"}.
void set_indicator(framework::App& app, bool active);

}  // namespace notes
