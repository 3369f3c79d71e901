// Reading a real GTK 3 meeting window through the accessibility bus: an X
// server, a private D-Bus session with its own AT-SPI bus, our window of
// class "zoom" titled "Zoom Meeting" with participants' labels, and the
// observer's reading of it, both in a program without GTK's accessibility
// bridge and in this process, which hosts the bridge as the program does and
// so reads through the reader program.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "observe_reading.hpp"
#include "platform/ax.hpp"
#include "platform/permissions.hpp"
#include "platform/process.hpp"
#include "platform/running_apps.hpp"
#include "platform/xvfb.hpp"
#include "support/child_lines.hpp"
#include "support/test_support.hpp"

#if defined(CORVOLIN_MEETING_WINDOW) && defined(CORVOLIN_OBSERVE_PROBE)
namespace observe_gui_test {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using V = std::vector<std::string>;
using nlohmann::json;

struct Child {
    std::optional<platform::process::Child> child;
    std::string buffer;
    std::optional<std::string> line_with(const std::string& prefix, std::chrono::milliseconds timeout) {
        return test_support::line_with(child->out_fd, buffer, prefix, timeout);
    }
    ~Child() {
        if (!child) return;
        platform::process::signal(*child, SIGTERM);
        platform::process::wait(*child);
    }
};

const std::string READER = std::string(CORVOLIN_BINARY_DIR) + "/resources/bin/ax-reader";

// The process id of this process's child named `name` (the first found), or 0.
int child_named(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 4, "%d", &parent) != 1) continue;
        if (stat.substr(open + 1, close - open - 1) == name && parent == ::getpid()) return std::stoi(id);
    }
    return 0;
}

// The observer's reading once it equals `want`, or the last one at the deadline.
json read_until(const json& want, std::chrono::seconds timeout) {
    json read;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        read = observe_reading::read_meeting_window();
        if (read == want) break;
        ::usleep(100'000);
    }
    return read;
}

class ObserveMeetingWindowGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.ok()) GTEST_SKIP() << "Xvfb could not be started";
        env_.emplace_back("AT_SPI_BUS_ADDRESS", std::nullopt);
        env_.emplace_back("NO_AT_BRIDGE", "0");
        env_.emplace_back("GTK_MODULES", std::nullopt);
        env_.emplace_back("XDG_RUNTIME_DIR", dir_.string());
        auto bus = platform::process::start({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                             "--address=unix:path=" + (dir_ / "bus").string()},
                                            false);
        ASSERT_TRUE(bus) << bus.error();
        bus_.child = *bus;
        auto address = bus_.line_with("unix:", 10s);
        ASSERT_TRUE(address) << "the session bus gave no address";
        env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", *address);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!platform::permissions::accessibility_trusted() && std::chrono::steady_clock::now() < until)
            ::usleep(50'000);
        ASSERT_TRUE(platform::permissions::accessibility_trusted()) << "no accessibility bus";
    }

    // Starts the window; its process id once it is mapped.
    int open(const V& args) {
        std::vector<std::string> argv{CORVOLIN_MEETING_WINDOW};
        argv.insert(argv.end(), args.begin(), args.end());
        auto started = platform::process::start(argv, false);
        EXPECT_TRUE(started) << started.error();
        if (!started) return 0;
        Child& window = windows_.emplace_back();
        window.child = *started;
        auto mapped = window.line_with("MAPPED ", 15s);
        EXPECT_TRUE(mapped) << "the window did not map";
        return started->pid;
    }

    xtest::Xvfb x_;
    test_support::TempDir dir_{"meeting-window"};
    std::deque<ScopedEnv> env_;
    Child bus_;
    std::deque<Child> windows_;
};

TEST_F(ObserveMeetingWindowGuiTest, AZoomCallReadsAsSpeakerAndUser) {
    // A Zoom window that is no call comes first in the window list.
    const int settings = open({"Zoom Meeting - Settings", "Dana, unmuted, speaking"});
    const int pid = open({"Zoom Meeting", "Ana, unmuted, speaking", "Myself video, Ben, muted", "Carla, muted"});
    ASSERT_GT(settings, 0);
    ASSERT_GT(pid, 0);

    const auto apps = platform::apps::current().list();
    EXPECT_NE(std::find(apps.begin(), apps.end(), platform::apps::RunningApp{pid, "us.zoom.xos"}), apps.end());
    EXPECT_NE(std::find(apps.begin(), apps.end(), platform::apps::RunningApp{settings, "us.zoom.xos"}), apps.end());

    // The window's accessible tree may take a moment to reach the bus.
    json read;
    for (int i = 0; i < 50; ++i) {
        auto ran = platform::process::run({CORVOLIN_OBSERVE_PROBE},
                                          platform::process::Options::within(std::chrono::seconds(20)));
        ASSERT_TRUE(ran) << ran.error();
        read = json::parse(ran->out);
        if (read.contains("speaking") && !read["speaking"].empty()) break;
        ::usleep(100'000);
    }
    EXPECT_EQ(read, (json{{"platform", "zoom"},
                          {"pid", pid},
                          {"speaking", {"Ana"}},
                          {"muted", {"Ben", "Carla"}},
                          {"participants", {"Ana", "Ben", "Carla"}},
                          {"self", "Ben"}}));
}

TEST_F(ObserveMeetingWindowGuiTest, AProcessHostingTheBridgeReadsTheCallThroughTheReader) {
    open({"Zoom Meeting - Settings", "Dana, unmuted, speaking"});
    const int pid = open({"Zoom Meeting", "Ana, unmuted, speaking", "Myself video, Ben, muted", "Carla, muted"});
    ASSERT_GT(pid, 0);
    // GTK's accessibility bridge comes up on this process's display and bus,
    // as it does in the program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_NE(::dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init"), nullptr);
    platform::ax::use_reader(READER);

    const json want{{"platform", "zoom"},
                    {"pid", pid},
                    {"speaking", {"Ana"}},
                    {"muted", {"Ben", "Carla"}},
                    {"participants", {"Ana", "Ben", "Carla"}},
                    {"self", "Ben"}};
    EXPECT_EQ(read_until(want, 20s), want);

    // A reader that dies is replaced: the next readings come from a new one.
    const int first = child_named("ax-reader");
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    EXPECT_EQ(read_until(want, 20s), want);
    const int second = child_named("ax-reader");
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

// A reader that never answers is stopped at the deadline, and the element
// asked for falls back to what the window system gives (nothing here: no
// window is in front).
TEST(ObserveReaderGuiTest, AReaderThatDoesNotAnswerIsStopped) {
    test_support::TempDir dir{"silent-reader"};
    const auto program = dir / "ax-reader";
    std::ofstream(program) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    platform::ax::use_reader(program);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::ax::current().application(1), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(child_named("sleep"), 0) << "the silent reader was left running";
}

}  // namespace observe_gui_test
#endif
