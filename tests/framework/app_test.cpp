#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"
#include "framework/headless/headless.hpp"
#include "framework/paths.hpp"
#include "framework_fixture.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;
using framework::testing::HeadlessApp;

namespace app_test {

using test_support::ScopedEnv;

struct First {
    int v = 1;
};
struct Second {
    int v = 2;
};
struct Third {
    int v = 3;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
fs::path temp_dir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("corvolin-fw-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// --------------------------------------------------------------- managed state

TEST(FrameworkState, RegisteredOnceInOrder) {
    HeadlessApp h(fwtest::description(), [](framework::Builder& b) {
        b.manage(std::make_shared<Second>()).manage(std::make_shared<First>());
        b.setup([](framework::App& app) { EXPECT_TRUE(app.manage(std::make_shared<Third>())); });
    });
    framework::App& app = h.app();
    EXPECT_EQ(app.managed_order(), (std::vector<std::type_index>{typeid(Second), typeid(First), typeid(Third)}));

    // A second registration of a type is refused and keeps the first value.
    auto other = std::make_shared<First>();
    other->v = 99;
    EXPECT_FALSE(app.manage(other));
    EXPECT_EQ(app.state<First>().v, 1);
    EXPECT_EQ(app.managed_order().size(), 3u);
    EXPECT_EQ(app.try_state<double>(), nullptr);
    EXPECT_EQ(app.try_state<Third>()->v, 3);
}

TEST(FrameworkState, BuildRefusesTypeOrPluginGivenTwice) {
    {
        framework::Builder b;
        b.manage(std::make_shared<First>()).manage(std::make_shared<First>());
        auto app = b.build(fwtest::description(), framework::make_headless_backend());
        ASSERT_FALSE(app);
        EXPECT_NE(app.error().find("managed twice"), std::string::npos);
    }
    {
        framework::Builder b;
        b.plugin({"event", {}, {}});
        auto app = b.build(fwtest::description(), framework::make_headless_backend());
        ASSERT_FALSE(app);
        EXPECT_EQ(app.error(), "plugin event registered twice");
    }
}

// --------------------------------------------------------------- start-up

TEST(FrameworkRun, WindowsCreatedInOrderThenSetupThenReady) {
    std::mutex mu;
    std::vector<std::string> seen;
    auto note = [&](std::string s) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(s));
    };
    HeadlessApp h(
        fwtest::description(),
        [&](framework::Builder& b) {
            b.setup([&](framework::App& app) {
                note("setup windows=" + std::to_string(app.windows().size()) +
                     " main_thread=" + std::to_string(app.is_main_thread()));
            });
        },
        [&](framework::App&, framework::RunEvent ev) {
            note(ev == framework::RunEvent::Ready           ? "ready"
                 : ev == framework::RunEvent::Exit          ? "exit"
                 : ev == framework::RunEvent::ExitRequested ? "exit-requested"
                                                            : "other");
        });
    EXPECT_EQ(h.backend().created(), (std::vector<std::string>{"main", "pill", "meetingpill"}));
    std::vector<std::string> labels;
    for (auto* w : h.app().windows()) labels.push_back(w->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "pill", "meetingpill"}));

    // Only the window marked visible is shown; the main window is centred.
    struct Case {
        const char* label;
        bool visible;
        std::vector<std::string> ops;
    };
    for (const Case& c : {Case{"main", false, {}}, Case{"pill", true, {"show"}}, Case{"meetingpill", false, {}}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(h.window(c.label).is_visible(), c.visible);
        EXPECT_EQ(h.window(c.label).ops(), c.ops);
    }
    EXPECT_EQ(h.window("main").outer_position().x, 160);
    EXPECT_EQ(h.window("main").outer_position().y, 70);
    EXPECT_EQ(h.window("main").outer_size().width, 1120);

    EXPECT_EQ(h.stop(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup windows=3 main_thread=1", "ready", "exit"}));
    EXPECT_TRUE(h.backend().off_main_ops().empty());
}

TEST(FrameworkRun, ExitAndRunEventsReachTheHook) {
    std::mutex mu;
    std::vector<framework::RunEvent> events;
    auto hook = [&](framework::App&, framework::RunEvent ev) {
        std::lock_guard lock(mu);
        events.push_back(ev);
    };
    using RE = framework::RunEvent;
    {
        HeadlessApp h(fwtest::description(), {}, hook);
        h.backend().fire_reopen();
        h.app().reopen();  // a later launch handed over, from its own thread
        h.app().exit(3);
        h.wait_idle();  // until the loop has quit
        EXPECT_EQ(h.stop(), 3);
        EXPECT_EQ(events, (std::vector<RE>{RE::Ready, RE::Reopen, RE::Reopen, RE::ExitRequested, RE::Exit}));
    }
    events.clear();
    {
        // The system's quit request ends the loop with status 0.
        HeadlessApp h(fwtest::description(), {}, hook);
        h.backend().fire_exit_requested();
        EXPECT_EQ(h.stop(), 0);
        EXPECT_EQ(events, (std::vector<RE>{RE::Ready, RE::ExitRequested, RE::Exit}));
    }
}

TEST(FrameworkRun, WindowEventsGoThroughTheHook) {
    std::mutex mu;
    std::vector<std::string> seen;
    HeadlessApp h(fwtest::description(), [&](framework::Builder& b) {
        b.on_window_event([&](framework::Window& w, const framework::WindowEvent& ev) {
            std::lock_guard lock(mu);
            seen.push_back(w.label() + ":" + std::to_string(static_cast<int>(ev.kind)));
            // The main window is kept open; others close.
            if (ev.kind == framework::WindowEventKind::CloseRequested && w.label() == "main") ev.prevent_close = true;
        });
    });
    using K = framework::WindowEventKind;
    framework::WindowEvent moved{K::Moved, {30, 40}, {}, false, 1.0};
    h.backend().fire_window_event("main", moved);
    EXPECT_EQ(h.window("main").outer_position().x, 30);

    framework::WindowEvent close{K::CloseRequested, {}, {}, false, 1.0};
    EXPECT_TRUE(h.backend().fire_window_event("main", close).prevent_close);
    EXPECT_FALSE(h.window("main").is_closed());
    EXPECT_FALSE(h.backend().fire_window_event("pill", close).prevent_close);
    EXPECT_TRUE(h.window("pill").is_closed());
    EXPECT_EQ(h.window("pill").ops().back(), "close");

    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"main:0", "main:3", "pill:3", "pill:5"}));
}

// --------------------------------------------------------------- events

TEST(FrameworkEvents, DeliveredOnlyToListeningWindows) {
    HeadlessApp h(fwtest::description());
    auto listen = [&](const char* window, const char* event) {
        auto id = h.invoke(window, "plugin:event|listen", {{"event", event}});
        EXPECT_TRUE(id && id->is_number_unsigned()) << (id ? id->dump() : id.error());
        return id ? id->get<std::uint32_t>() : 0u;
    };
    std::uint32_t pill_id = listen("pill", "pill:state");
    std::uint32_t main_id = listen("main", "pill:state");
    listen("main", "history:updated");
    EXPECT_NE(pill_id, main_id);

    h.app().emit("pill:state", Json{{"state", "listening"}, {"detail", nullptr}});
    // From another thread too: delivery happens on the main thread, in order.
    std::thread([&] { h.app().emit("history:updated", nullptr); }).join();
    h.wait_idle();

    using framework::DeliveredEvent;
    EXPECT_EQ(h.window("pill").events(),
              (std::vector<DeliveredEvent>{{"pill:state", Json{{"state", "listening"}, {"detail", nullptr}}}}));
    EXPECT_EQ(h.window("main").events(),
              (std::vector<DeliveredEvent>{{"pill:state", Json{{"state", "listening"}, {"detail", nullptr}}},
                                           {"history:updated", nullptr}}));
    EXPECT_TRUE(h.window("meetingpill").events().empty());

    // unlisten stops delivery to that window only (and only for that id).
    ASSERT_TRUE(h.invoke("pill", "plugin:event|unlisten", {{"event", "pill:state"}, {"eventId", pill_id}}));
    ASSERT_TRUE(h.invoke("pill", "plugin:event|unlisten", {{"event", "pill:state"}, {"eventId", main_id}}));
    h.app().emit("pill:state", Json{{"state", "idle"}});
    h.wait_idle();
    EXPECT_EQ(h.window("pill").payloads("pill:state").size(), 1u);
    EXPECT_EQ(h.window("main").payloads("pill:state").size(), 2u);

    // A page that loads again starts with no listeners.
    h.backend().fire_page_loaded("main");
    h.app().emit("pill:state", Json{{"state", "idle"}});
    h.wait_idle();
    EXPECT_EQ(h.window("main").payloads("pill:state").size(), 2u);
}

TEST(FrameworkEvents, PageEmitAndEmitTo) {
    HeadlessApp h(fwtest::description());
    for (const char* w : {"main", "pill", "meetingpill"})
        ASSERT_TRUE(h.invoke(w, "plugin:event|listen", {{"event", "pill:open"}}));

    struct Case {
        const char* name;
        Json args;
        std::vector<std::size_t> expected; /* main, pill, meetingpill */
    };
    const Case cases[] = {
        {"emit", {{"event", "pill:open"}, {"payload", {{"where", "home"}}}}, {1, 1, 1}},
        {"emit_to", {{"target", "main"}, {"event", "pill:open"}, {"payload", 1}}, {2, 1, 1}},
        {"emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "pill"}}}, {"event", "pill:open"}}, {2, 2, 1}},
        {"emit_to", {{"target", {{"kind", "Any"}}}, {"event", "pill:open"}}, {3, 3, 2}},
        {"emit_to", {{"target", "nobody"}, {"event", "pill:open"}}, {3, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = h.invoke("pill", std::string("plugin:event|") + c.name, c.args);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, nullptr);
        h.wait_idle();
        EXPECT_EQ(h.window("main").payloads("pill:open").size(), c.expected[0]);
        EXPECT_EQ(h.window("pill").payloads("pill:open").size(), c.expected[1]);
        EXPECT_EQ(h.window("meetingpill").payloads("pill:open").size(), c.expected[2]);
    }
    EXPECT_EQ(h.window("main").payloads("pill:open")[0], (Json{{"where", "home"}}));
    EXPECT_EQ(h.window("main").payloads("pill:open")[1], 1);
}

// --------------------------------------------------------------- invoke routing

TEST(FrameworkInvoke, RoutesAndRefuses) {
    std::mutex mu;
    std::vector<std::string> handled;
    HeadlessApp h(fwtest::description(), [&](framework::Builder& b) {
        b.invoke_handler([&](framework::App& app, const framework::Invoke& call, framework::Responder reply) {
            {
                std::lock_guard lock(mu);
                handled.push_back(call.window + " " + call.command + " " + call.args->dump());
            }
            if (call.command == "echo") return reply.resolve(*call.args);
            if (call.command == "fail") return reply.reject("it failed");
            if (call.command == "later") {
                Json copy = *call.args;  // the arguments live only for the call
                app.spawn_blocking([reply, copy] { reply.resolve(copy["n"].get<int>() + 1); });
                return;
            }
            if (call.command == "twice") {
                reply.resolve(1);
                reply.resolve(2);
                return;
            }
            // "drop": the responder goes away unanswered.
        });
    });

    struct Case {
        const char* window;
        const char* command;
        Json args;
        bool local;
        std::expected<Json, std::string> expected;
    };
    const auto err = [](std::string s) { return std::expected<Json, std::string>(std::unexpected(s)); };
    const Case cases[] = {
        {"pill", "echo", {{"a", 1}}, true, Json{{"a", 1}}},
        {"main", "fail", Json::object(), true, err("it failed")},
        {"meetingpill", "later", {{"n", 41}}, true, Json(42)},
        {"main", "twice", Json::object(), true, Json(1)},
        {"main", "drop", Json::object(), true, err("command returned no reply")},
        // Nothing outside the application's own pages may drive the program.
        {"main", "echo", {{"a", 1}}, false, err("Command echo refused: the calling page is not the application's own")},
        {"main", "plugin:app|version", Json::object(), false, err("Command plugin:app|version not allowed by ACL")},
        // Plugin commands: the ACL first, then the plugin.
        {"pill", "plugin:app|version", Json::object(), true, Json("0.2.0")},
        {"pill",
         "plugin:window|set_title",
         {{"value", "x"}},
         true,
         err("Command plugin:window|set_title not allowed by ACL")},
        {"pill", "plugin:process|exit", Json::object(), true, err("Command plugin:process|exit not allowed by ACL")},
        {"somewhere", "plugin:app|version", Json::object(), true, err("Command plugin:app|version not allowed by ACL")},
        {"pill", "plugin:menu|new", Json::object(), true, err("plugin menu not found")},
        {"pill", "plugin:window|no_such_command", Json::object(), true,
         err("Command plugin:window|no_such_command not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.command + (c.local ? "" : " (remote)"));
        EXPECT_EQ(h.invoke(c.window, c.command, c.args, c.local), c.expected);
    }
    // Only local calls of own commands reached the handler.
    std::lock_guard lock(mu);
    EXPECT_EQ(handled, (std::vector<std::string>{"pill echo {\"a\":1}", "main fail {}", "meetingpill later {\"n\":41}",
                                                 "main twice {}", "main drop {}"}));
}

TEST(FrameworkInvoke, WithoutHandlerOwnCommandsAreNotFound) {
    HeadlessApp h(fwtest::description());
    EXPECT_EQ(h.invoke("main", "get_settings"), std::unexpected(std::string("Command get_settings not found")));
}

// --------------------------------------------------------------- threads

TEST(FrameworkThreads, RunOnMainKeepsOrderAndRunsOnTheMainThread) {
    HeadlessApp h(fwtest::description());
    std::vector<int> order;  // touched only on the main thread
    std::atomic<int> off_main{0};
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i)
            h.app().run_on_main([&, i] {
                if (!h.app().is_main_thread()) ++off_main;
                order.push_back(i);
            });
    });
    producer.join();
    h.wait_idle();
    h.stop();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(off_main.load(), 0);
    // After the loop ended, closures are dropped.
    h.app().run_on_main([&] { order.push_back(-1); });
    EXPECT_EQ(order.size(), 200u);
}

TEST(FrameworkThreads, SpawnBlockingRunsOffTheMainThread) {
    HeadlessApp h(fwtest::description());
    std::promise<std::pair<std::thread::id, bool>> where;
    auto fut = where.get_future();
    std::thread::id main_id;
    h.on_main([&] {
        main_id = std::this_thread::get_id();
        h.app().spawn_blocking([&] { where.set_value({std::this_thread::get_id(), h.app().is_main_thread()}); });
    });
    auto [id, on_main] = fut.get();
    EXPECT_NE(id, main_id);
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_FALSE(on_main);
}

TEST(FrameworkThreads, AGoingApplicationWaitsForItsRunningJob) {
    // The blocking pool belongs to the process and outlives the application,
    // so the application itself waits for the job that may still use it.
    auto h = std::make_unique<HeadlessApp>(fwtest::description());
    std::promise<void> started, release;
    auto released = release.get_future();
    std::atomic<bool> finished{false};
    h->app().spawn_blocking([&] {
        started.set_value();
        released.wait();
        finished = true;
    });
    started.get_future().wait();
    auto gone = std::async(std::launch::async, [&] { h.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    gone.get();
    EXPECT_TRUE(finished);
}

// --------------------------------------------------------------- paths

TEST(FrameworkPaths, DataDirRules) {
    fs::path root = temp_dir("data");
    struct Case {
        std::optional<std::string> xdg, home;
        fs::path expected;
    };
    const Case cases[] = {
        {(root / "xdg").string(), (root / "home").string(), root / "xdg" / "com.corvolin.app"},
        {std::nullopt, (root / "home").string(), root / "home" / ".local/share/com.corvolin.app"},
        {"", (root / "home2").string(), root / "home2" / ".local/share/com.corvolin.app"},
        {"relative/dir", (root / "home3").string(), root / "home3" / ".local/share/com.corvolin.app"},
    };
    HeadlessApp h(fwtest::description());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.string());
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_FALSE(fs::exists(c.expected));
        EXPECT_EQ(h.app().data_dir(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));  // created on first use
        EXPECT_EQ(h.app().data_dir(), c.expected);  // and found again
    }
    fs::remove_all(root);
}

TEST(FrameworkPaths, ResourceDirRules) {
    fs::path root = temp_dir("res");
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "prefix/share/corvolin/bin");
    fs::create_directories(root / "build");
    {
        ScopedEnv env("CORVOLIN_RESOURCE_DIR", (root / "override").string());
        EXPECT_EQ(framework::paths::resource_dir(root / "prefix/bin/corvolin"), root / "override");
    }
    ScopedEnv env("CORVOLIN_RESOURCE_DIR", std::nullopt);
    // Installed: <prefix>/share/corvolin; build tree: resources/ next to the program.
    EXPECT_EQ(framework::paths::resource_dir(root / "prefix/bin/corvolin"), root / "prefix/share/corvolin");
    EXPECT_EQ(framework::paths::resource_dir(root / "build/corvolin"), root / "build/resources");
    EXPECT_EQ(framework::paths::resource_dir(), framework::paths::executable_path().parent_path() / "resources");
    fs::remove_all(root);
}

}  // namespace app_test
