// The permission_status reply on this machine's own backend, with a sound
// server, an accessibility bus and an X display of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell_commands.hpp"
#include "framework/headless/headless.hpp"
#include "platform/dbus_daemon.hpp"
#include "platform/pulse_server.hpp"
#include "platform/xvfb.hpp"
#include "support/test_support.hpp"

namespace permission_status_test {

using test_support::ScopedEnv;

std::string raw(framework::testing::HeadlessApp& app, std::string_view cmd) {
    std::string text;
    nlohmann::json args = nlohmann::json::object();
    auto responder = framework::Responder::text(
        [&](std::expected<std::string, std::string> r) { text = r ? *r : "error: " + r.error(); });
    app.on_main([&] { app.app().invoke({"main", std::string(cmd), &args, true}, responder); });
    return text;
}

TEST(PermissionStatusPeerTest, ExactBodyWithAndWithoutTheSoundServer) {
    xtest::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "Xvfb could not start";
    xtest::DbusDaemon bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    xtest::PulseServer sound(/*input_source=*/true);
    if (!sound.running()) GTEST_SKIP() << "pulseaudio could not start";
    test_support::TempDir home{"perm-status"};
    ScopedEnv h("HOME", home.string());
    ScopedEnv x("XDG_DATA_HOME", (home / "data").string());
    ScopedEnv a("AT_SPI_BUS_ADDRESS", bus.address());
    ScopedEnv p("PULSE_SERVER", "unix:" + sound.socket());
    framework::testing::HeadlessApp app(framework::testing::test_description(),
                                        test_support::dispatch_commands(commands::register_shell_commands));

    EXPECT_EQ(raw(app, "permission_status"),
              R"({"microphone":"granted","accessibility":true,"system_audio":true,"all_granted":true})");

    sound.stop();
    // Without the server only ALSA capture nodes could still say granted or denied.
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has ALSA devices of its own";
    EXPECT_EQ(raw(app, "permission_status"),
              R"({"microphone":"undetermined","accessibility":true,"system_audio":true,"all_granted":false})");
    EXPECT_EQ(raw(app, "request_microphone"), R"("undetermined")");
}

}  // namespace permission_status_test
