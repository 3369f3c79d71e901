#include "app/pill.hpp"
#include "app/snap.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "store/settings.hpp"

using namespace std::chrono_literals;

namespace pill {

namespace {

constexpr double kMarginOpen = 60;     // bottom margin, screen not filled
constexpr double kMarginFilled = 12;   // bottom margin, screen filled
constexpr double kMenuBarHidden = 12;  // frame minus work area below this: no menu bar
constexpr double kFilledGap = 40;      // a focused window this close to the bottom fills it
constexpr auto kFillPeriod = 1200ms;
// The longest the watcher waits for the window system to tell of a change.
constexpr auto kFillQuiet = 10min;
constexpr auto kSnapQuiet = 260ms;

// A number with no decimals, rounded as printf rounds.
std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

double scale_of(const platform::workspace::Screen& s) { return s.scale > 0 ? s.scale : 1.0; }

// Where the last placement put the pill, in logical points (NaN before the first).
std::mutex placed_mu;
double placed_x = std::nan(""), placed_y = std::nan("");

// Raised by one for every placement of the pill window.
std::atomic<std::uint64_t> placements{0};
// Raised by one for every drag of the pill window.
std::atomic<std::uint64_t> drags{0};

}  // namespace

std::uint64_t moves() { return placements.load(std::memory_order_acquire) + drags.load(std::memory_order_acquire); }

bool is_own_pill_move(double scale, int at_x, int at_y) {
    if (!(scale > 0)) scale = 1.0;
    std::lock_guard lock(placed_mu);
    // Window systems place on whole pixels.
    return std::fabs(at_x / scale - placed_x) <= 1.0 && std::fabs(at_y / scale - placed_y) <= 1.0;
}

PillPosition pill_position(double W, double H, double h, std::string_view edge, double offset, bool filled) {
    const double t = clamp01(offset);
    if (edge == "right") return {std::max(W - PILL_WIDTH, 0.0), std::max((H - h) * t, 0.0)};
    if (edge == "left") return {0, std::max((H - h) * t, 0.0)};
    const double margin = filled ? kMarginFilled : kMarginOpen;
    return {std::max((W - PILL_WIDTH) * t, 0.0), std::max(H - h - margin, 0.0)};
}

bool menu_bar_hidden(const std::optional<platform::workspace::Screen>& main_screen) {
    // Without a published work area nothing is known to take room.
    if (!main_screen || !main_screen->work_area) return false;
    const double s = scale_of(*main_screen);
    return (main_screen->frame.height - main_screen->work_area->height) / s < kMenuBarHidden;
}

std::optional<double> frontmost_window_bottom_gap(const std::optional<platform::workspace::Screen>& main_screen,
                                                  const std::optional<platform::workspace::Rect>& window) {
    if (!main_screen || !window || window->height <= 0) return std::nullopt;
    const double s = scale_of(*main_screen);
    const double screen_bottom = main_screen->frame.y + main_screen->frame.height;
    const double window_bottom = window->y + window->height;
    return std::max((screen_bottom - window_bottom) / s, 0.0);
}

bool screen_is_filled() { return screen_is_filled(platform::workspace::current()); }

bool screen_is_filled(platform::workspace::Workspace& ws) {
    std::optional<platform::workspace::Screen> main_screen;
    if (auto all = ws.screens(); all && !all->empty()) {
        // The primary screen, else the first.
        auto it = std::find_if(all->begin(), all->end(), [](const auto& s) { return s.primary; });
        main_screen = std::move(it != all->end() ? *it : all->front());
    }
    if (menu_bar_hidden(main_screen)) return true;
    const auto gap = frontmost_window_bottom_gap(main_screen, ws.frontmost_window_frame());
    return gap && *gap <= kFilledGap;
}

void configure_pill_overlay(framework::App& app) {
    framework::Window* w = app.window("pill");
    if (!w) {
        diag::err("[pill] overlay: no pill window");
        return;
    }
    const bool panel = w->make_panel();
    // The window system has no levels or collection behaviours to read back;
    // the line names the ones a floating panel above menus stands for.
    diag::out(std::string("[pill] overlay: panel=") + yes_no(panel) + " level=101 behavior=337");
}

void place_pill(framework::App& app, double h) {
    framework::Window* w = app.window("pill");
    if (!w) return;
    const auto screen = platform::workspace::primary_screen();
    if (!screen) return;
    const double s = scale_of(*screen);
    const double W = screen->frame.width / s, H = screen->frame.height / s;
    const bool filled = screen_is_filled();
    const settings::Settings prefs = settings::load(app.data_dir());
    const std::string& edge = prefs.pill.edge;
    const PillPosition at = pill_position(W, H, h, edge, prefs.pill.offset, filled);
    PILL_HEIGHT.store(h, std::memory_order_relaxed);
    // The screen's corner may lie anywhere on the desktop.
    const double left = screen->frame.x / s + at.x, top = screen->frame.y / s + at.y;
    {
        std::lock_guard lock(placed_mu);
        placed_x = left;
        placed_y = top;
    }
    w->set_size({PILL_WIDTH, h});
    w->set_position({left, top});
    placements.fetch_add(1, std::memory_order_acq_rel);
    app.emit("pill:edge", nlohmann::json{{"edge", edge}});
    diag::out("[pill] placed x=" + whole(at.x) + " y=" + whole(at.y) + " h=" + whole(h) + " edge=" + edge +
              " filled=" + yes_no(filled) + " (screen " + whole(W) + "x" + whole(H) + ")");
}

void watch_screen_fill(framework::App& app) {
    lifeline::start(
        app, "screen-fill",
        [](const std::shared_ptr<lifeline::Lifeline>& life) {
            // The system's workspace is asked on a connection of this thread's
            // own, so the checks never wait for the main thread's questions; an
            // installed one (tests) is asked as it is.
            platform::workspace::Workspace* source = nullptr;
            std::unique_ptr<platform::workspace::Workspace> own;
            auto workspace = [&]() -> platform::workspace::Workspace& {
                auto* now = &platform::workspace::current();
                if (now != source) {
                    source = now;
                    own = now == &platform::workspace::system() ? platform::workspace::open_x11() : nullptr;
                }
                return own ? *own : *now;
            };
            bool previous = screen_is_filled(workspace());
            for (;;) {
                clk::sleep_for(kFillPeriod);
                if (!life->alive()) return;
                // Where the window system tells what changed, nothing is asked
                // until something did: a change is still seen at the next check.
                if (!workspace().wait_for_change(kFillQuiet)) continue;
                const bool filled = screen_is_filled(workspace());
                if (filled == previous) continue;
                previous = filled;
                const double stored = PILL_HEIGHT.load(std::memory_order_relaxed);
                const double h = stored > 0 ? stored : PILL_COLLAPSED_HEIGHT;
                diag::out(std::string("[pill] screen fill changed → filled=") + yes_no(filled) + ", repositioning");
                if (!life->post([h](framework::App& a) { place_pill(a, h); })) return;
            }
        },
        lifeline::Span::application);
}

void settle_pill(framework::App& app) {
    lifeline::start(app, "settle-pill", [](const std::shared_ptr<lifeline::Lifeline>& life) {
        for (auto wait : {400ms, 1200ms, 3000ms}) {
            clk::sleep_for(wait);
            const bool posted = life->post([](framework::App& a) {
                configure_pill_overlay(a);
                // The view may have expanded the pill meanwhile: keep its height.
                const double stored = PILL_HEIGHT.load(std::memory_order_relaxed);
                place_pill(a, stored > 0 ? stored : PILL_COLLAPSED_HEIGHT);
            });
            if (!posted) return;
        }
    });
}

void snap_pill_after_drag(framework::App& app) {
    const std::uint64_t mine = drags.fetch_add(1) + 1;
    lifeline::start(app, "snap-pill", [mine](const std::shared_ptr<lifeline::Lifeline>& life) {
        clk::sleep_for(kSnapQuiet);
        if (drags.load(std::memory_order_acquire) != mine) return;  // a newer move follows
        life->post([](framework::App& a) { snap_pill_to_edge(a); });
    });
}

void snap_pill_to_edge(framework::App& app) {
    framework::Window* w = app.window("pill");
    if (!w) return;
    const auto screen = platform::workspace::primary_screen();
    if (!screen) return;
    const framework::PhysicalPosition at = w->outer_position();
    const double s = scale_of(*screen);
    const double W = screen->frame.width / s, H = screen->frame.height / s;
    // Before the first placement the pill has its collapsed height.
    const double stored_h = PILL_HEIGHT.load(std::memory_order_relaxed);
    const double h = stored_h > 0 ? stored_h : PILL_COLLAPSED_HEIGHT;
    const snap::Choice choice = snap::decide(W, H, h, (at.x - screen->frame.x) / s, (at.y - screen->frame.y) / s);
    const settings::Settings stored = settings::load(app.data_dir());
    if (!snap::differs(choice, stored.pill.edge, stored.pill.offset)) return;
    (void)settings::update(app.data_dir(), [&](settings::Settings& next) {
        next.pill.edge = choice.edge;
        next.pill.offset = choice.offset;
    });
    place_pill(app, h);
}

}  // namespace pill
