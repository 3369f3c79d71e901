#include "platform/permissions.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake/permissions_fake.hpp"
#include "platform/dbus_daemon.hpp"
#include "platform/pulse_server.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace platform::permissions;

extern char** environ;

namespace permissions_test {

using test_support::ScopedEnv;

// A Unix socket that listens (a stand-in for the sound server) until destroyed.
struct ListeningSocket {
    int fd = -1;
    explicit ListeningSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0)
            throw std::runtime_error("listen failed");
    }
    ~ListeningSocket() { ::close(fd); }
};

void touch(const fs::path& p) { std::ofstream(p) << ""; }

TEST(PermissionsLinuxRules, MicrophoneFromSoundServerAndCaptureNodes) {
    using S = linux_rules::SoundServer;
    test_support::TempDir tmp{"perm"};
    const fs::path snd = tmp.path() / "snd";
    fs::create_directories(snd);

    EXPECT_EQ(linux_rules::microphone_at(snd, S::absent), Permission::undetermined) << "nothing to ask";
    EXPECT_EQ(linux_rules::microphone_at(tmp.path() / "missing", S::absent), Permission::undetermined);
    EXPECT_EQ(linux_rules::microphone_at(snd, S::input), Permission::granted) << "the server captures for us";
    EXPECT_EQ(linux_rules::microphone_at(snd, S::no_input), Permission::undetermined) << "only output monitors";
    EXPECT_EQ(linux_rules::microphone_at(snd, S::refused), Permission::denied);

    // Playback and control nodes are no microphone.
    touch(snd / "pcmC0D0p");
    touch(snd / "controlC0");
    touch(snd / "pcmC0D0cx");
    EXPECT_EQ(linux_rules::microphone_at(snd, S::absent), Permission::undetermined);

    touch(snd / "pcmC1D2c");
    fs::permissions(snd / "pcmC1D2c", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(linux_rules::microphone_at(snd, S::absent), Permission::granted);
    EXPECT_EQ(linux_rules::microphone_at(snd, S::no_input), Permission::granted);

    if (::geteuid() != 0) {
        // A capture node this user may not open, and no sound server.
        fs::permissions(snd / "pcmC1D2c", fs::perms::none);
        EXPECT_EQ(linux_rules::microphone_at(snd, S::absent), Permission::denied);
        EXPECT_EQ(linux_rules::microphone_at(snd, S::input), Permission::granted);
    }
}

TEST(PermissionsLinuxRules, SoundServerThatDoesNotAnswer) {
    using S = linux_rules::SoundServer;
    test_support::TempDir tmp{"perm"};
    const fs::path mute = tmp.path() / "mute";
    ListeningSocket silent(mute);  // accepts, never speaks
    const fs::path stale = tmp.path() / "stale";
    touch(stale);  // a socket file left behind by a server that is gone

    EXPECT_EQ(linux_rules::sound_server_at(std::nullopt), S::absent);
    EXPECT_EQ(linux_rules::sound_server_at((tmp.path() / "missing").string()), S::absent);
    EXPECT_EQ(linux_rules::sound_server_at(stale.string()), S::absent);
    EXPECT_EQ(linux_rules::sound_server_at(mute.string(), std::chrono::milliseconds(100)), S::absent);
}

TEST(PermissionsLinuxPeerTest, SoundServerInputSources) {
    using S = linux_rules::SoundServer;
    {
        xtest::PulseServer with_input(/*input_source=*/true);
        if (!with_input.running()) GTEST_SKIP() << "pulseaudio could not start";
        EXPECT_EQ(linux_rules::sound_server_at(with_input.socket()), S::input);
    }
    xtest::PulseServer outputs_only(/*input_source=*/false);
    ASSERT_TRUE(outputs_only.running());
    EXPECT_EQ(linux_rules::sound_server_at(outputs_only.socket()), S::no_input) << "a monitor is no microphone";
}

TEST(PermissionsLinuxRules, PulseSocketFromTheEnvironment) {
    struct Case {
        std::optional<std::string> pulse_server, runtime_dir;
        std::optional<std::string> socket;
    };
    const Case cases[] = {
        {"unix:/run/pulse/native", "/run/user/5", "/run/pulse/native"},
        {"/tmp/pulse-socket", std::nullopt, "/tmp/pulse-socket"},
        {"tcp:sound.local:4713  unix:/x/native", std::nullopt, "/x/native"},
        {"tcp:sound.local:4713", "/run/user/5", std::nullopt},
        {std::nullopt, "/run/user/5", "/run/user/5/pulse/native"},
        {"", "/run/user/5", "/run/user/5/pulse/native"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv a("PULSE_SERVER", c.pulse_server);
        ScopedEnv b("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(linux_rules::pulse_socket(), c.socket) << c.pulse_server.value_or("(unset)");
    }
}

TEST(PermissionsLinuxRules, ScreenCaptureNeedsAnX11Display) {
    {
        ScopedEnv d("DISPLAY", ":99");
        EXPECT_TRUE(system().screen_capture_allowed());
        EXPECT_TRUE(system().request_screen_capture());
    }
    ScopedEnv d("DISPLAY", std::nullopt);
    EXPECT_FALSE(system().screen_capture_allowed());
    EXPECT_FALSE(system().request_screen_capture());
}

TEST(PermissionsLinuxRules, NoAccessibilityBusMeansNotTrusted) {
    test_support::TempDir tmp{"perm"};
    {
        ScopedEnv a("AT_SPI_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string());
        EXPECT_FALSE(system().accessibility_trusted(false));
        EXPECT_FALSE(system().accessibility_trusted(true));
    }
    ScopedEnv a("AT_SPI_BUS_ADDRESS", std::nullopt);
    ScopedEnv s("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv r("XDG_RUNTIME_DIR", tmp.path().string());
    EXPECT_EQ(linux_rules::atspi_bus_address(), std::nullopt) << "no session bus to ask";
    EXPECT_FALSE(system().accessibility_trusted(false));
}

TEST(PermissionsDecisions, RequestMicrophone) {
    FakePermissions p;
    Use use(p);
    p.set_microphone(Permission::granted);
    EXPECT_EQ(request_microphone(), Permission::granted);
    EXPECT_EQ(p.captures(), 0u) << "granted answers without a capture";

    p.set_microphone(Permission::denied);
    p.on_capture(Permission::granted);
    EXPECT_EQ(request_microphone(), Permission::granted) << "the answer is read after the capture";
    EXPECT_EQ(p.captures(), 1u);
    EXPECT_TRUE(p.opened().empty());

    open_microphone_settings();
    open_accessibility_settings();
    EXPECT_EQ(p.opened(),
              (std::vector<std::string>{std::string(MICROPHONE_SETTINGS), std::string(ACCESSIBILITY_SETTINGS)}));
    EXPECT_EQ(to_text(Permission::undetermined), "undetermined");
}

TEST(PermissionsLinuxPeerTest, AccessibilityTrustedWhenTheBusAnswers) {
    xtest::DbusDaemon bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    ScopedEnv a("AT_SPI_BUS_ADDRESS", bus.address());
    EXPECT_TRUE(linux_rules::dbus_reachable(bus.address()));
    EXPECT_TRUE(system().accessibility_trusted(false));
    EXPECT_TRUE(system().accessibility_trusted(true));
}

TEST(PermissionsLinuxPeerTest, SessionBusHandsOutTheAccessibilityBus) {
    // The session bus starts the accessibility bus on demand when the
    // service is installed (at-spi2-core); the process is then trusted.
    if (!fs::exists("/usr/share/dbus-1/services/org.a11y.Bus.service"))
        GTEST_SKIP() << "the accessibility bus service is not installed";
    xtest::DbusDaemon bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    ScopedEnv a("AT_SPI_BUS_ADDRESS", std::nullopt);
    ScopedEnv s("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto address = linux_rules::atspi_bus_address();
    ASSERT_TRUE(address);
    EXPECT_NE(*address, bus.address());
    EXPECT_TRUE(system().accessibility_trusted(false));
}

}  // namespace permissions_test
