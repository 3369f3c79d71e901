#include "notes/dock.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "framework/app.hpp"

namespace notes {

namespace ws = platform::workspace;

ws::Rect dock_frame(const ws::Rect& work, double scale, double min_width) {
    int wanted = static_cast<int>(std::lround(scale * std::max(500.0, min_width)));
    int width = std::min(work.width, wanted);
    return ws::Rect{work.x + work.width - width, work.y, width, work.height};
}

bool is_docked() {
    std::lock_guard lock(PRIOR_GEOMETRY.mutex);
    return PRIOR_GEOMETRY.geometry.has_value();
}

void dock_right_on_main(framework::App& app, bool dock) {
    framework::Window* w = app.window("main");
    if (!w) return;
    const double s = w->scale_factor() > 0 ? w->scale_factor() : 1.0;
    if (!dock) {
        w->set_always_on_top(false);
        std::optional<PriorGeometry> prior;
        {
            std::lock_guard lock(PRIOR_GEOMETRY.mutex);
            prior.swap(PRIOR_GEOMETRY.geometry);
        }
        if (!prior) return;
        w->set_size(framework::LogicalSize{prior->width / s, prior->height / s});
        w->set_position(framework::LogicalPosition{prior->x / s, prior->y / s});
        return;
    }
    const framework::PhysicalPosition pos = w->outer_position();
    const framework::PhysicalSize size = w->outer_size();
    {
        std::lock_guard lock(PRIOR_GEOMETRY.mutex);
        if (!PRIOR_GEOMETRY.geometry)
            PRIOR_GEOMETRY.geometry = PriorGeometry{pos.x, pos.y, static_cast<std::uint32_t>(std::max(size.width, 0)),
                                                    static_cast<std::uint32_t>(std::max(size.height, 0))};
    }
    auto screen = ws::primary_screen();
    if (!screen) return;
    double min_width = 0;
    for (const framework::WindowConfig& c : app.description().windows)
        if (c.label == "main") min_width = c.min_width.value_or(0);
    const ws::Rect frame = dock_frame(screen->work_area.value_or(screen->frame), screen->scale, min_width);
    w->set_size(framework::LogicalSize{frame.width / s, frame.height / s});
    w->set_position(framework::LogicalPosition{frame.x / s, frame.y / s});
    w->set_always_on_top(false);
    w->show();
}

void dock_right(framework::App& app) {
    app.run_on_main([&app] { dock_right_on_main(app, true); });
}

void undock(framework::App& app) {
    app.run_on_main([&app] { dock_right_on_main(app, false); });
}

void release_on_top(framework::App& app) {
    app.run_on_main([&app] {
        if (framework::Window* w = app.window("main")) w->set_always_on_top(false);
    });
}

void set_indicator(framework::App& app, bool active) {
    app.emit("notes:recording", nlohmann::json{{"active", active}});
}

}  // namespace notes
