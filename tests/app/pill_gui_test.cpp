
// The pill on real X11 windows (GTK backend, a 1440 x 900 Xvfb of its own):
// where placement puts it, the input shape click-through sets, and one snap
// after a drag with the edge remembered.
#include <gtk/gtk.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/framework_fixture.hpp"
#include "framework/real_windows.hpp"
#include "app/index.hpp"
#include "app/startup.hpp"
#include "app/overlay.hpp"
#include "app/snap.hpp"
#include "platform/workspace.hpp"
#include "store/settings.hpp"

// From <gdk/gdkx.h>, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace pill_gui_test {

using namespace std::chrono_literals;

struct Geo {
    int x = -1, y = -1, w = -1, h = -1;
    bool operator==(const Geo&) const = default;
};

std::string text(const Geo& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" + std::to_string(g.h);
}

// A second connection that reads windows as any X client would.
class XReader {
public:
    XReader() {
        conn_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~XReader() { xcb_disconnect(conn_); }

    Geo geometry(xcb_window_t w) {
        Geo g;
        auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        auto* at = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
        if (geo && at) g = {at->dst_x, at->dst_y, geo->width, geo->height};
        std::free(geo);
        std::free(at);
        return g;
    }

    std::vector<Geo> input_shape(xcb_window_t w) {
        std::vector<Geo> out;
        auto* r =
            xcb_shape_get_rectangles_reply(conn_, xcb_shape_get_rectangles(conn_, w, XCB_SHAPE_SK_INPUT), nullptr);
        if (!r) return out;
        auto* rects = xcb_shape_get_rectangles_rectangles(r);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i)
            out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        std::free(r);
        return out;
    }

    std::string window_type(xcb_window_t w) {
        xcb_atom_t prop = atom("_NET_WM_WINDOW_TYPE");
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, XCB_ATOM_ATOM, 0, 1), nullptr);
        std::string name;
        if (r && xcb_get_property_value_length(r) >= 4) {
            xcb_atom_t a = *static_cast<xcb_atom_t*>(xcb_get_property_value(r));
            auto* n = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr);
            if (n) name.assign(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
            std::free(n);
        }
        std::free(r);
        return name;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* conn_;
    xcb_window_t root_;
};

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}


TEST(PillGuiTest, PlacementClickThroughAndOneSnapOnRealWindows) {
    fwtest::RealWindows site("pill-gui", "<!doctype html><html><body></body></html>");
    if (!site.has_display()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(site.error().empty()) << site.error();
    auto workspace = platform::workspace::open_x11();
    platform::workspace::Use use(*workspace);
    const framework::AppDescription& desc = site.description();
    const auto data_dir = site.data_dir();
    PILL_HEIGHT.store(0);
    overlay::OVER.store(false);

    std::mutex mu;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
        std::lock_guard lock(mu);
        failures.push_back(std::move(what));
    };
    framework::App* appp = nullptr;
    std::atomic<xcb_window_t> pill_xid{0};
    std::thread checker;

    framework::Builder builder;
    builder.on_window_event([&](framework::Window& w, const framework::WindowEvent& e) {
        if (appp) on_app_window_event(*appp, w, e);
    });
    builder.setup([&](framework::App& app) {
        appp = &app;
        configure_pill_overlay(app);
        place_pill(app, PILL_COLLAPSED_HEIGHT);
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
            if (role && std::string(role) == "pill")
                pill_xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(l->data)));
        }
        g_list_free(all);
        checker = std::thread([&, appp = &app] {
            XReader x;
            const xcb_window_t pill = pill_xid.load();
            const std::string id = std::to_string(pill);
            if (!eventually([&] { return x.geometry(pill) == Geo{480, 580, 480, 260}; }))
                fail("pill not at 480,580 480x260 but " + text(x.geometry(pill)));
            if (x.window_type(pill) != "_NET_WM_WINDOW_TYPE_UTILITY") fail("pill window type " + x.window_type(pill));

            // Click-through: only the hit area (grown by its margin) takes the pointer.
            std::system("xdotool mousemove 5 5");
            appp->run_on_main([appp] {
                overlay::set_pill_hit_areas(*appp, {{100, 50, 80, 40}});
                overlay::start_tracking(*appp);
            });
            const std::vector<Geo> hit_only{{94, 44, 92, 52}};
            if (!eventually([&] { return x.input_shape(pill) == hit_only; })) fail("input shape is not the hit area");
            std::system("xdotool mousemove 600 640");  // (120, 60) inside the pill
            const std::vector<Geo> whole{{0, 0, 480, 260}};
            if (!eventually([&] { return overlay::OVER.load() && x.input_shape(pill) == whole; }))
                fail("input not restored with the pointer over the pill");
            std::system("xdotool mousemove 5 5");
            if (!eventually([&] { return !overlay::OVER.load() && x.input_shape(pill) == hit_only; }))
                fail("click-through not back after the pointer left");

            // A drop near the bottom-left corner: one snap to the bottom edge.
            std::system(("xdotool windowmove " + id + " 10 620").c_str());
            auto snapped = [&] {
                const auto s = settings::load(data_dir);
                return s.pill.edge == "bottom" && std::fabs(s.pill.offset - 250.0 / 1440) < 1e-9 &&
                       x.geometry(pill) == Geo{166, 580, 480, 260};
            };
            if (!eventually(snapped)) fail("no snap to the bottom edge: at " + text(x.geometry(pill)));
            std::this_thread::sleep_for(1500ms);  // the snap's own move must not start another
            if (!snapped()) fail("the pill crept after its snap: at " + text(x.geometry(pill)));
            appp->exit(0);
        });
    });

    int argc = 1;
    char name[] = "corvolin_tests";
    char* args[] = {name, nullptr};
    char** argv = args;
    auto app = builder.build(desc, framework::make_gtk_backend(&argc, &argv));
    ASSERT_TRUE(app) << app.error();
    g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
            static_cast<framework::App*>(p)->exit(2);
            return G_SOURCE_REMOVE;
        },
        app->get());
    const int code = framework::run(**app, {});
    if (checker.joinable()) checker.join();
    EXPECT_EQ(code, 0);
    for (const auto& f : failures) ADD_FAILURE() << f;
    appp = nullptr;
    app->reset();
}

}  // namespace pill_gui_test
