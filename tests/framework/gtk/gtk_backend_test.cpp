
// The GTK backend with real windows and web views under an X server: every
// window's page gets the bridge with its own label, calls reach the command
// handler and their answers the page, events reach the pages that listen,
// and the window operations and events of the framework work on real windows.
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/framework_fixture.hpp"
#include "framework/real_windows.hpp"

namespace gtk_backend_test {

using framework::App;
using framework::Json;
using framework::WindowEventKind;

// The page: registers a listener, echoes a tricky text through the program,
// reports, and answers every event it hears.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><div id="root"></div><script>
(async () => {
  const ipc = window.__CORVOLIN_IPC__;
  const label = ipc.label;
  ipc.subscribe((name, payload) => { ipc.invoke("heard", { label, name, payload }); });
  const id = await ipc.invoke("plugin:event|listen", { event: "t:ping" });
  const echoed = await ipc.invoke("echo", { text: "q\" a' <\/script> \u2028 ü" });
  let refused = "";
  try { await ipc.invoke("no_such_command", {}); } catch (e) { refused = e; }
  await ipc.invoke("ready", { label, id, echoed, refused });
})();
</script></body></html>
)HTML";

GtkWindow* toplevel_with_role(const char* role) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
        if (r && std::string(r) == role) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

struct Progress {
    App* app = nullptr;
    std::set<std::string> ready, heard;
    std::vector<std::string> failures;
    bool resized_seen = false;
    int close_requests = 0;
    bool destroyed = false;
    bool finished = false;

    void fail(std::string what) {
        failures.push_back(std::move(what));
        finish(1);
    }
    void finish(int code) {
        if (finished) return;
        finished = true;
        app->exit(code);
    }
};
Progress* current = nullptr;

// After every page reported and heard its event: window operations.
void window_phase(Progress& run) {
    App& app = *run.app;
    auto* pill = app.window("pill");
    auto* main = app.window("main");
    auto* meeting = app.window("meetingpill");
    if (!pill || !main || !meeting) return run.fail("a window is missing");
    if (!pill->is_visible() || main->is_visible() || meeting->is_visible())
        return run.fail("only the pill should be visible at start");
    main->set_size({700, 500});
    main->show();
}

void close_phase(Progress& run) {
    GtkWindow* meeting = toplevel_with_role("meetingpill");
    if (!meeting) return run.fail("meetingpill has no GTK window");
    gtk_window_close(meeting);  // the hook prevents this one
}

TEST(GtkBackendGuiTest, PagesWindowsAndEventsOnRealWindows) {
    // An X server of its own, so other tests' windows and load stay away.
    fwtest::RealWindows site("gtk-test", kPage);
    if (!site.has_display()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(site.error().empty()) << site.error();
    const framework::AppDescription& desc = site.description();

    Progress run;
    current = &run;
    const Json tricky = "q\" a' </script> \u2028 \u00fc";

    framework::Builder builder;
    builder.invoke_handler([&run, tricky](App& app, const framework::Invoke& call, framework::Responder reply) {
        const Json& args = *call.args;
        if (call.command == "echo") {
            reply.resolve(args);
        } else if (call.command == "ready") {
            if (args.value("label", "") != call.window) run.fail("label mismatch in " + call.window);
            if (args["echoed"] != Json{{"text", tricky}}) run.fail("echo changed: " + args["echoed"].dump());
            if (args["refused"] != "Command no_such_command not found") run.fail("refusal: " + args["refused"].dump());
            if (!args["id"].is_number()) run.fail("listen gave no id in " + call.window);
            run.ready.insert(call.window);
            reply.resolve(nullptr);
            if (run.ready.size() == 3) app.emit("t:ping", Json{{"n", 1}, {"s", tricky}});
        } else if (call.command == "heard") {
            if (args["name"] != "t:ping" || args["payload"] != Json{{"n", 1}, {"s", tricky}})
                run.fail("event changed: " + args.dump());
            run.heard.insert(call.window);
            reply.resolve(nullptr);
            if (run.heard.size() == 3) window_phase(run);
        } else {
            reply.reject("Command " + call.command + " not found");
        }
    });
    builder.on_window_event([&run](framework::Window& w, const framework::WindowEvent& ev) {
        if (w.label() == "main" && ev.kind == WindowEventKind::Resized && ev.size.width == 700 &&
            ev.size.height == 500 && !run.resized_seen) {
            run.resized_seen = true;
            if (!w.is_visible()) return run.fail("main not visible after show");
            w.hide();
            close_phase(run);
        }
        if (w.label() == "meetingpill" && ev.kind == WindowEventKind::CloseRequested) {
            if (++run.close_requests == 1) {
                ev.prevent_close = true;
                // Still there; the second close goes through.
                run.app->run_on_main([&run] {
                    GtkWindow* again = toplevel_with_role("meetingpill");
                    if (!again) return run.fail("a prevented close destroyed the window");
                    gtk_window_close(again);
                });
            }
        }
        if (w.label() == "meetingpill" && ev.kind == WindowEventKind::Destroyed) {
            run.destroyed = true;
            if (w.is_visible()) return run.fail("a destroyed window counts as visible");
            run.app->run_on_main([&run] {
                if (toplevel_with_role("meetingpill")) return run.fail("destroyed window still listed");
                run.finish(0);
            });
        }
    });

    int argc = 1;
    char name[] = "corvolin_tests";
    char* args[] = {name, nullptr};
    char** argv = args;
    auto app = builder.build(desc, framework::make_gtk_backend(&argc, &argv));
    ASSERT_TRUE(app) << app.error();
    run.app = app->get();

    g_timeout_add_seconds(
        90,
        [](gpointer) -> gboolean {
            if (current) current->fail("timed out");
            return G_SOURCE_REMOVE;
        },
        nullptr);
    const int code = framework::run(**app, {});
    current = nullptr;

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.ready, (std::set<std::string>{"main", "pill", "meetingpill"}));
    EXPECT_EQ(run.heard, (std::set<std::string>{"main", "pill", "meetingpill"}));
    EXPECT_TRUE(run.resized_seen);
    EXPECT_EQ(run.close_requests, 2);
    EXPECT_TRUE(run.destroyed);

    app->reset();
}

}  // namespace gtk_backend_test
