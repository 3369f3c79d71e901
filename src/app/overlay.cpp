#include "app/overlay.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "framework/lifeline.hpp"
#include "platform/workspace.hpp"
#include "app/pill.hpp"

using namespace std::chrono_literals;

namespace overlay {

namespace {

constexpr auto kPeriod = 40ms;
// The longest a tracking thread that saw nothing change waits for the pointer.
constexpr auto kIdleWait = 500ms;
// The longest it waits while the pointer is out of the pill's window.
constexpr auto kQuietWait = 10min;

Rect read_rect_value(const nlohmann::json& v, const json_util::Where& where) {
    if (v.is_array()) {
        if (v.size() != 4)
            where.fail("invalid length " + std::to_string(v.size()) + ", expected struct Rect with 4 elements");
        return Rect{
            json_util::as_f64(v[0], where.child(std::size_t{0})), json_util::as_f64(v[1], where.child(std::size_t{1})),
            json_util::as_f64(v[2], where.child(std::size_t{2})), json_util::as_f64(v[3], where.child(std::size_t{3}))};
    }
    json_util::ObjectReader r(v, "struct Rect", where);
    Rect out;
    out.x = json_util::as_f64(r.req("x"), r.where("x"));
    out.y = json_util::as_f64(r.req("y"), r.where("y"));
    out.w = json_util::as_f64(r.req("w"), r.where("w"));
    out.h = json_util::as_f64(r.req("h"), r.where("h"));
    return out;
}

std::vector<Rect> copy_hit() {
    std::lock_guard lock(HIT.mutex);
    return HIT.rects;
}

}  // namespace

std::expected<Rect, std::string> read_rect(const nlohmann::json& v) {
    return json_util::read([&] { return read_rect_value(v, {}); });
}

std::expected<std::vector<Rect>, std::string> read_rects(const nlohmann::json& v) {
    return json_util::read([&] {
        const json_util::Where where{};
        if (!v.is_array()) where.fail("invalid type: " + json_util::describe(v) + ", expected a sequence");
        std::vector<Rect> out;
        for (std::size_t i = 0; i < v.size(); ++i) out.push_back(read_rect_value(v[i], where.child(i)));
        return out;
    });
}

bool hit(const std::vector<Rect>& rects, double px, double py) {
    for (const auto& r : rects)
        if (r.x - MARGIN <= px && px <= r.x + r.w + MARGIN && r.y - MARGIN <= py && py <= r.y + r.h + MARGIN)
            return true;
    return false;
}

std::vector<framework::InputRect> input_shape(const std::vector<Rect>& rects) {
    std::vector<framework::InputRect> out;
    for (const auto& r : rects) {
        const double x0 = std::floor(r.x - MARGIN), y0 = std::floor(r.y - MARGIN);
        const double x1 = std::ceil(r.x + r.w + MARGIN), y1 = std::ceil(r.y + r.h + MARGIN);
        if (!(x1 > x0) || !(y1 > y0)) continue;
        out.push_back(
            {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)});
    }
    return out;
}

void set_pass_through(framework::App& app, bool on) {
    framework::Window* w = app.window("pill");
    if (!w) return;
    if (on)
        w->set_input_region(input_shape(copy_hit()));
    else
        w->set_ignore_cursor_events(false);
}

namespace {

// One hit test with the pointer as `read_cursor` gives it (asked only when
// there are hit areas).
template <class ReadCursor>
void evaluate_with(framework::App& app, ReadCursor&& read_cursor) {
    framework::Window* w = app.window("pill");
    if (!w) return;
    const std::vector<Rect> rects = copy_hit();
    bool over = false;
    if (!rects.empty()) {
        const std::optional<platform::workspace::Point> cursor = read_cursor();
        if (!cursor) return;  // try again at the next tick
        const framework::PhysicalPosition at = w->outer_position();
        double s = w->scale_factor();
        if (!(s > 0)) return;
        over = hit(rects, (cursor->x - at.x) / s, (cursor->y - at.y) / s);
    }
    if (OVER.exchange(over, std::memory_order_acq_rel) == over) return;
    set_pass_through(app, !over);
    app.emit("pill:cursor", nlohmann::json{{"over", over}});
}

bool has_hit_areas() {
    std::lock_guard lock(HIT.mutex);
    return !HIT.rects.empty();
}


}  // namespace

void evaluate(framework::App& app) {
    evaluate_with(app, [] { return platform::workspace::current().cursor_position(); });
}

void set_pill_hit_areas(framework::App& app, std::vector<Rect> rects) {
    {
        std::lock_guard lock(HIT.mutex);
        HIT.rects = std::move(rects);
    }
    const bool was_over = OVER.load(std::memory_order_acquire);
    evaluate(app);
    // Still passing clicks through: the areas that take them have changed.
    if (!was_over && !OVER.load(std::memory_order_acquire)) set_pass_through(app, true);
}

// The tick reads the pointer itself, on a connection of its own, and goes to
// the main thread only when something the hit test depends on changed: the
// pointer, or the pill window's place (placements and drags). A change of the
// hit areas is evaluated where it is made. A tick that finds nothing changed
// allocates nothing in this program and wakes no other thread, and where the
// window system reports the pointer's motion the thread then sleeps until the
// pointer moves (or half a second has passed); while the pointer is out of
// the pill's window, until it gets in.
void start_tracking(framework::App& app) {
    // One evaluation waits on the main thread at a time, so a busy main
    // thread does not pile them up.
    auto queued = std::make_shared<std::atomic<bool>>(false);
    lifeline::start(
        app, "overlay-track",
        [queued](const std::shared_ptr<lifeline::Lifeline>& life) {
            if (!life->post([](framework::App& a) { set_pass_through(a, true); })) return;
            platform::workspace::Workspace* source = &platform::workspace::current();
            std::unique_ptr<platform::workspace::PointerReader> reader = source->pointer_reader();
            // What the last evaluation sent to the main thread saw.
            std::optional<platform::workspace::Point> seen;
            std::uint64_t seen_moves = 0;
            bool evaluated = false;
            bool look_now = false;
            // Out of the pill's window the pointer gets over the pill only by
            // getting into the window (moved, warped, or the window moved or
            // reshaped under it), and the reader sees that: nothing to look at
            // until then. False once the application has gone.
            auto rest_outside = [&] {
                while (!reader->wait_for_motion(kQuietWait))
                    if (!life->alive()) return false;
                return true;
            };
            for (;;) {
                if (!look_now) clk::sleep_for(kPeriod);
                look_now = false;
                if (!life->alive()) return;
                if (queued->load(std::memory_order_acquire)) continue;
                if (auto* now = &platform::workspace::current(); now != source) {
                    source = now;
                    reader = source->pointer_reader();
                }
                // Without hit areas the pointer is never over the pill, and the
                // change that removed them evaluated already.
                if (!has_hit_areas() && !OVER.load(std::memory_order_acquire)) {
                    if (reader->outside_window("pill")) {
                        if (!rest_outside()) return;
                    } else {
                        reader->wait_for_motion(kIdleWait);
                    }
                    continue;
                }
                const std::optional<platform::workspace::Point> cursor = reader->read();
                const std::uint64_t moves = pill::moves();
                if (evaluated && cursor == seen && moves == seen_moves) {
                    if (!OVER.load(std::memory_order_acquire) && reader->outside_window("pill")) {
                        if (!rest_outside()) return;
                        continue;
                    }
                    // Nothing changed: sleep until the pointer moves, where the
                    // window system tells. A pointer warped by a program makes no
                    // motion event, and the window may move, so a wait that ends
                    // without motion looks again at once.
                    look_now = !reader->wait_for_motion(kIdleWait);
                    continue;
                }
                // An unreadable pointer leaves the state as it is until it reads again.
                if (!cursor) continue;
                seen = cursor;
                seen_moves = moves;
                evaluated = true;
                queued->store(true, std::memory_order_release);
                const bool posted = life->post([queued, cursor](framework::App& a) {
                    queued->store(false, std::memory_order_release);
                    evaluate_with(a, [&] { return cursor; });
                });
                if (!posted) return;
            }
        },
        lifeline::Span::application);
}

}  // namespace overlay
