// Reading a real GTK 3 meeting window through the accessibility bus: an X
// server, a private D-Bus session with its own AT-SPI bus, our window of
// class "zoom" titled "Zoom Meeting" with participants' labels, and the
// observer's reading of it run as a program of its own.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/permissions.hpp"
#include "platform/process.hpp"
#include "platform/running_apps.hpp"
#include "platform/xvfb.hpp"
#include "support/test_support.hpp"

#if defined(CORVOLIN_MEETING_WINDOW) && defined(CORVOLIN_OBSERVE_PROBE)
namespace observe_gui_test {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using V = std::vector<std::string>;
using nlohmann::json;

// A child's output line starting with `prefix`, within `timeout`.
std::optional<std::string> line_with(int fd, const std::string& prefix, std::chrono::milliseconds timeout) {
    std::string buffer;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.starts_with(prefix)) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[1024];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

struct Child {
    std::optional<platform::process::Child> child;
    ~Child() {
        if (!child) return;
        platform::process::signal(*child, SIGTERM);
        platform::process::wait(*child);
    }
};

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
        auto address = line_with(bus_.child->out_fd, "unix:", 10s);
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
        windows_.emplace_back().child = *started;
        auto mapped = line_with(started->out_fd, "MAPPED ", 15s);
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

}  // namespace observe_gui_test
#endif
