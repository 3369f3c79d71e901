#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/headless/headless.hpp"
#include "framework/plugins.hpp"
#include "framework_fixture.hpp"
#include "base/workers.hpp"

namespace fs = std::filesystem;
using framework::Json;
using framework::testing::HeadlessApp;

namespace plugins_test {

std::expected<Json, std::string> err(std::string s) { return std::unexpected(std::move(s)); }

// An application with the program's three plugins; restart is recorded.
struct PluginApp {
    std::atomic<int> restarts{0};
    HeadlessApp h{fwtest::description(), [this](framework::Builder& b) {
                      b.plugin(framework::plugins::opener())
                          .plugin(framework::plugins::updater())
                          .plugin(framework::plugins::process([this] {
                              ++restarts;
                              return std::string();
                          }));
                  }};
};

// --------------------------------------------------------------- app

TEST(FrameworkPlugins, AppFactsComeFromTheDescription) {
    PluginApp p;
    EXPECT_EQ(p.h.invoke("main", "plugin:app|version"), Json("0.2.0"));
    EXPECT_EQ(p.h.invoke("pill", "plugin:app|name"), Json("CorvoLin"));
    EXPECT_EQ(p.h.invoke("meetingpill", "plugin:app|identifier"), Json("com.corvolin.app"));
}

// --------------------------------------------------------------- window

TEST(FrameworkPlugins, WindowCommandsActOnTheCallerOrTheNamedWindow) {
    PluginApp p;
    auto& h = p.h;
    struct Case {
        const char* caller;
        const char* command;
        Json args;
        std::expected<Json, std::string> reply;
        const char* target;                // window whose ops change
        std::vector<std::string> new_ops;  // appended by this call
    };
    const Case cases[] = {
        {"pill", "set_ignore_cursor_events", {{"value", true}}, Json(nullptr), "pill", {"ignore_cursor_events true"}},
        {"pill",
         "set_ignore_cursor_events",
         {{"value", false}, {"label", "meetingpill"}},
         Json(nullptr),
         "meetingpill",
         {"ignore_cursor_events false"}},
        {"main", "start_dragging", Json::object(), Json(nullptr), "main", {"start_dragging"}},
        {"main", "set_fullscreen", {{"value", true}}, Json(nullptr), "main", {"fullscreen true"}},
        {"main", "is_fullscreen", Json::object(), Json(true), "main", {}},
        {"pill", "is_fullscreen", Json::object(), Json(false), "pill", {}},
        // The title-bar double click toggles only a resizable window.
        {"main", "internal_toggle_maximize", Json::object(), Json(nullptr), "main", {"toggle_maximize"}},
        {"pill", "internal_toggle_maximize", Json::object(), Json(nullptr), "pill", {}},
        {"pill", "inner_size", {{"label", "main"}}, Json{{"width", 1120}, {"height", 760}}, "main", {}},
        {"main", "outer_position", Json::object(), Json{{"x", 160}, {"y", 70}}, "main", {}},
        {"pill", "scale_factor", Json::object(), Json(1.0), "pill", {}},
        {"meetingpill", "title", Json::object(), Json("Meeting detected"), "meetingpill", {}},
        {"main", "is_focused", Json::object(), Json(false), "main", {}},
        {"main",
         "set_fullscreen",
         Json::object(),
         err("invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value"),
         "main",
         {}},
        {"main",
         "set_fullscreen",
         {{"value", "yes"}},
         err("invalid args `value` for command `set_fullscreen`: invalid type: expected a boolean"),
         "main",
         {}},
        {"main", "start_dragging", {{"label", "nowhere"}}, err("window not found"), "main", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " " + c.command + " " + c.args.dump());
        auto before = h.window(c.target).ops();
        EXPECT_EQ(h.invoke(c.caller, std::string("plugin:window|") + c.command, c.args), c.reply);
        auto after = h.window(c.target).ops();
        ASSERT_GE(after.size(), before.size());
        EXPECT_EQ(std::vector<std::string>(after.begin() + before.size(), after.end()), c.new_ops);
    }
    EXPECT_TRUE(h.backend().off_main_ops().empty());
}

// --------------------------------------------------------------- opener

class FrameworkOpener : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvolin-opener-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "calls");
        script_ = dir_ / "record-opener";
        // Writes its arguments, each followed by a NUL byte, to a new file.
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" << (dir_ / "calls").string() << "/$$\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        const char* old = std::getenv("CORVOLIN_OPENER");
        if (old) old_ = old;
        setenv("CORVOLIN_OPENER", script_.c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            setenv("CORVOLIN_OPENER", old_->c_str(), 1);
        else
            unsetenv("CORVOLIN_OPENER");
        fs::remove_all(dir_);
    }
    // The argument vectors the opener was started with so far.
    std::vector<std::vector<std::string>> calls() {
        workers::wait_all();  // the started handlers have ended
        std::vector<std::vector<std::string>> out;
        for (const auto& f : fs::directory_iterator(dir_ / "calls")) {
            std::ifstream in(f.path(), std::ios::binary);
            std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::string> args;
            for (std::size_t s = 0, e; (e = raw.find('\0', s)) != std::string::npos; s = e + 1)
                args.push_back(raw.substr(s, e - s));
            out.push_back(args);
            fs::remove(f.path());
        }
        return out;
    }
    fs::path dir_, script_;
    std::optional<std::string> old_;
};

TEST_F(FrameworkOpener, OpensOnlyAllowedSchemesWithAnArgumentVector) {
    PluginApp p;
    const std::string shell_bait =
        "https://example.com/?q=$(touch " + (dir_ / "pwned").string() + ")&a=`id` b;c|d'e\"f";
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"https://corvolin.app/help", true},
        {"http://localhost:8080/x", true},
        {"mailto:team@corvolin.app", true},
        {"tel:+4930123456", true},
        {shell_bait, true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"https:/missing-slash", false},
        {"xhttps://example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = p.h.invoke("main", "plugin:opener|open_url", {{"url", c.url}});
        if (c.opened) {
            EXPECT_EQ(r, Json(nullptr));
            EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{c.url}}));
        } else {
            EXPECT_EQ(r, err("Not allowed to open url"));
            EXPECT_TRUE(calls().empty());
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_EQ(p.h.invoke("main", "plugin:opener|open_url", Json::object()),
              err("invalid args `url` for command `open_url`: command open_url missing required key url"));
}

TEST_F(FrameworkOpener, RevealOpensTheParentDirectory) {
    PluginApp p;
    fs::create_directories(dir_ / "notes dir");
    std::ofstream(dir_ / "notes dir" / "meeting.json") << "{}";
    EXPECT_EQ(
        p.h.invoke("pill", "plugin:opener|reveal_item_in_dir", {{"path", (dir_ / "notes dir/meeting.json").string()}}),
        Json(nullptr));
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{(dir_ / "notes dir").string()}}));
    for (std::string bad : {(dir_ / "missing.json").string(), std::string("relative/file")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(p.h.invoke("pill", "plugin:opener|reveal_item_in_dir", {{"path", bad}}),
                  err("path does not exist: " + bad));
    }
    EXPECT_TRUE(calls().empty());
}

// --------------------------------------------------------------- process, updater

TEST(FrameworkPlugins, ProcessRestartAndUpdaterWithoutARelease) {
    PluginApp p;
    EXPECT_EQ(p.h.invoke("pill", "plugin:process|restart"), Json(nullptr));
    EXPECT_EQ(p.restarts.load(), 1);
    EXPECT_EQ(p.h.invoke("pill", "plugin:process|exit"), err("Command plugin:process|exit not allowed by ACL"));
    // Nothing was checked yet, so there is nothing to fetch (and no request).
    EXPECT_EQ(p.h.invoke("main", "plugin:updater|download_and_install"), err("no update to download"));
}

// The generated ACL of the application, end to end through the plugins.
TEST(FrameworkPlugins, ApplicationTableGrantsWhatThePagesUse) {
    std::atomic<int> restarts{0};
    HeadlessApp h(framework::testing::test_description(), [&](framework::Builder& b) {
        b.plugin(framework::plugins::opener())
            .plugin(framework::plugins::updater())
            .plugin(framework::plugins::process([&] {
                ++restarts;
                return std::string();
            }));
    });
    struct Case {
        const char* command;
        Json args;
        std::expected<Json, std::string> reply;
        bool any_id = false;  // the reply is a listener id
    };
    const Case cases[] = {
        {"plugin:window|set_ignore_cursor_events", {{"value", true}}, Json(nullptr)},
        {"plugin:window|start_dragging", Json::object(), Json(nullptr)},
        {"plugin:window|toggle_maximize", Json::object(), Json(nullptr)},
        {"plugin:window|is_fullscreen", Json::object(), Json(false)},
        {"plugin:event|listen", {{"event", "meeting:detected"}}, Json(), true},
        {"plugin:app|version", Json::object(), Json("0.2.0")},
        {"plugin:process|restart", Json::object(), Json(nullptr)},
        {"plugin:updater|install", Json::object(), err("no downloaded update to install")},
        {"plugin:opener|open_url", {{"url", "ftp://x"}}, err("Not allowed to open url")},
        {"plugin:process|exit", Json::object(), err("Command plugin:process|exit not allowed by ACL")},
        {"plugin:window|set_title", {{"value", "x"}}, err("Command plugin:window|set_title not allowed by ACL")},
        {"plugin:window|hide", Json::object(), err("Command plugin:window|hide not allowed by ACL")},
    };
    for (const char* window : {"main", "pill", "meetingpill"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(window) + " " + c.command);
            auto r = h.invoke(window, c.command, c.args);
            if (c.any_id)
                EXPECT_TRUE(r && r->is_number_unsigned());
            else
                EXPECT_EQ(r, c.reply);
        }
    EXPECT_EQ(restarts.load(), 3);
}

}  // namespace plugins_test
