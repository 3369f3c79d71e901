#include "app/window_state.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "notes/dock.hpp"
#include "base/json_util.hpp"
#include "store/store.hpp"

namespace window_state {

namespace {

std::int32_t read_i32(const nlohmann::json& v, const json_util::Where& w) {
    const std::int64_t n = json_util::as_i64(v, w);
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        w.fail("invalid value: " + json_util::describe(v) + ", expected i32");
    return static_cast<std::int32_t>(n);
}

Geometry read_geometry(const nlohmann::json& v) {
    const json_util::Where root{};
    if (v.is_array()) {
        if (v.size() != 4)
            root.fail("invalid length " + std::to_string(v.size()) + ", expected struct Geometry with 4 elements");
        return Geometry{read_i32(v[0], root.child(std::size_t{0})), read_i32(v[1], root.child(std::size_t{1})),
                        json_util::as_u32(v[2], root.child(std::size_t{2})),
                        json_util::as_u32(v[3], root.child(std::size_t{3}))};
    }
    json_util::ObjectReader r(v, "struct Geometry");
    Geometry g;
    g.x = read_i32(r.req("x"), r.where("x"));
    g.y = read_i32(r.req("y"), r.where("y"));
    g.width = json_util::as_u32(r.req("width"), r.where("width"));
    g.height = json_util::as_u32(r.req("height"), r.where("height"));
    return g;
}

}  // namespace

std::string to_json_text(const Geometry& g) {
    nlohmann::ordered_json v;
    v["x"] = g.x;
    v["y"] = g.y;
    v["width"] = g.width;
    v["height"] = g.height;
    return json_util::to_compact(v);
}

std::expected<Geometry, std::string> parse(std::string_view text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] { return read_geometry(*value); });
}

bool on_screen(const Geometry& g, const std::vector<platform::workspace::Rect>& monitors) {
    // Wide arithmetic: a huge saved frame must not wrap around into a fit.
    const std::int64_t x = g.x, y = g.y, w = g.width;
    for (const auto& m : monitors) {
        const std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
        if (x + TOLERANCE > mx && x + w - TOLERANCE < mx + mw && y >= my && y + TOLERANCE < my + mh) return true;
    }
    return false;
}

bool throttle_admits(std::uint64_t& last, std::uint64_t now) {
    const std::uint64_t since = now >= last ? now - last : 0;
    if (since <= SPACING_MS) return false;
    last = now;
    return true;
}

std::expected<std::filesystem::path, std::string> path(framework::App& app) {
    const std::filesystem::path dir = app.data_dir();
    if (dir.empty()) return std::unexpected(std::string("no app data dir: unknown"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return dir / "window.json";
}

void restore(framework::App& app) {
    framework::Window* w = app.window("main");
    if (!w) return;
    w->set_always_on_top(false);
    auto file = path(app);
    if (!file) return;
    auto read = store::read_json<Geometry>(*file, parse);
    if (!read || !*read) return;
    const Geometry g = **read;
    if (g.width < MIN_SIDE || g.height < MIN_SIDE) return;
    if (auto screens = platform::workspace::current().screens()) {
        std::vector<platform::workspace::Rect> frames;
        for (const auto& s : *screens) frames.push_back(s.frame);
        if (!on_screen(g, frames)) {
            diag::out("[window] saved geometry is off-screen — opening at the default position");
            return;
        }
    }
    // The framework places windows in logical points.
    double scale = w->scale_factor();
    if (!(scale > 0)) scale = 1.0;
    w->set_size({g.width / scale, g.height / scale});
    w->set_position({g.x / scale, g.y / scale});
}

void save(framework::App& app) {
    const std::uint64_t now = clk::now_ms();
    if (now == 0) return;  // the system clock reads before the epoch
    {
        std::lock_guard lock(LAST_SAVE_MS.mutex);
        if (!throttle_admits(LAST_SAVE_MS.ms, now)) return;
    }
    save_now(app);
}

void save_now(framework::App& app) {
    // A frame docked beside a meeting is not the user's own.
    if (notes::is_docked()) return;
    framework::Window* w = app.window("main");
    if (!w) return;
    if (w->is_minimized() || w->is_fullscreen()) return;
    const framework::PhysicalPosition pos = w->outer_position();
    const framework::PhysicalSize size = w->outer_size();
    if (size.width < static_cast<int>(MIN_SIDE) || size.height < static_cast<int>(MIN_SIDE)) return;
    auto file = path(app);
    if (!file) return;
    const Geometry g{pos.x, pos.y, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
    (void)store::atomic_write(*file, to_json_text(g));
}

}  // namespace window_state

void show_main_window(framework::App& app) {
    auto act = [&app] {
        framework::Window* w = app.window("main");
        if (!w) return;
        w->show();
        w->unminimize();
        w->set_focus();
    };
    if (app.is_main_thread())
        act();
    else
        app.run_on_main(act);
}
