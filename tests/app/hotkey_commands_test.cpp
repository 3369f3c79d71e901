// The hotkey program as start-up runs it: the set-up hook starts it with the
// saved keys after the code-signature line, set_hotkeys restarts it with the
// new ones, and toggle_dictation reaches its channel.
#include "app/hotkey_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/index.hpp"
#include "app/startup.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "os/hotkey.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace hotkey_commands_test {

namespace fs = std::filesystem;
using framework::Json;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

template <typename F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(HotkeyCommandsTest, StartUpStartsTheProgramAndSetHotkeysRestartsIt) {
    test_support::TempDir dir("hotkey-startup");
    ScopedEnv resources("CORVOLIN_RESOURCE_DIR", (dir / "res").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv home("HOME", (dir / "home").string());
    test_support::FakeKeyring keyring;
    // The stand-in program writes one line per start: its arguments.
    fs::create_directories(dir / "res" / "bin");
    std::ofstream(dir / "res" / "bin" / "hotkey-tap")
        << "#!/bin/sh\necho \"$*\" >> '" << (dir / "starts").string() << "'\necho READY\nexec sleep 60\n";
    fs::permissions(dir / "res" / "bin" / "hotkey-tap", fs::perms::owner_all);
    settings::Settings saved;
    saved.hotkeys = {"f13", "right_cmd", "right_ctrl", "none"};
    ASSERT_TRUE(settings::save(dir / "data" / "com.corvolin.app", saved));

    diag::Capture capture;
    commands::register_all();
    framework::testing::HeadlessApp shell(framework::testing::test_description(), startup::make_builder, on_run_event);
    auto& app = shell.app();
    shell.wait_idle();
    ASSERT_TRUE(eventually([&] { return read_lines(dir / "starts").size() == 1; }));
    EXPECT_EQ(read_lines(dir / "starts")[0], "f13 right_cmd right_ctrl none");

    // The signature line comes first, the listener's launch after it.
    auto lines = capture.out_lines();
    auto at = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    ASSERT_NE(at("[app] code signature: "), lines.end());
    if (!fs::exists("/usr/bin/codesign")) {
        EXPECT_EQ(*at("[app] code signature: "),
                  "[app] code signature: unsigned: couldn't run codesign (No such file or directory (os error 2))");
    }
    ASSERT_NE(at("[hotkey] launching listener: "), lines.end());
    EXPECT_LT(at("[app] code signature: "), at("[hotkey] launching listener: "));
    EXPECT_EQ(*at("[hotkey] launching listener: "),
              "[hotkey] launching listener: dictate='f13' command='right_cmd' edit='right_ctrl' handsfree='none'");

    int first_pid = 0;
    {
        auto& tap = app.state<hotkey::HotkeyTap>();
        std::lock_guard lock(tap.mutex);
        ASSERT_TRUE(tap.child);
        first_pid = tap.child->pid;
    }
    EXPECT_EQ(shell.invoke("main", "toggle_dictation", Json::object()), Json(nullptr));

    EXPECT_EQ(shell.invoke("main", "set_hotkeys", Json{{"dictate", "fn"}, {"command", "f14"}, {"edit", nullptr}}),
              Json(nullptr));
    ASSERT_TRUE(eventually([&] { return read_lines(dir / "starts").size() == 2; }));
    EXPECT_EQ(read_lines(dir / "starts")[1], "fn f14 right_ctrl none");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first_pid))) << "the old program was killed and reaped";

    auto& tap = app.state<hotkey::HotkeyTap>();
    std::lock_guard lock(tap.mutex);
    ASSERT_TRUE(tap.child);
    platform::process::signal(*tap.child, SIGKILL);
    platform::process::wait(*tap.child);
    tap.child.reset();
}

}  // namespace hotkey_commands_test
