#include "app/index.hpp"
#include "app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeindex>

#include "connectors/catalog.hpp"
#include "connectors/connectors.hpp"
#include "dictation/dictation_state.hpp"
#include "framework/app.hpp"
#include "framework/description.hpp"
#include "framework/headless/headless.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include "os/hotkey.hpp"
#include "notes/notes_state.hpp"
#include "voice/heuristic.hpp"

namespace startup_test {

TEST(StartupTest, DescriptionIsBuiltOnAThreadWithAnEightMebibyteStack) {
    static framework::AppDescription desc;
    std::size_t stack = 0;
    auto built = startup::build_on_large_stack([&]() -> const framework::AppDescription& {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // A frame far larger than a default thread stack of 8 MiB minus guard
        // would allow only on the big stack: use most of it.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        return desc;
    });
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, &desc);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(StartupTest, AFailingDescriptionBuildEndsWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startup::build_description_or_exit(
                    []() -> const framework::AppDescription& { throw std::runtime_error("broken table"); }),
                testing::ExitedWithCode(101), "generated application context failed during creation");
}

// The application as start-up puts it together, on the headless backend.
struct ShellApp {
    explicit ShellApp() : app(framework::testing::test_description(), startup::make_builder, on_run_event) {}
    framework::testing::HeadlessApp app;
};

class StartupShellTest : public testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("corvolin-shell-" + std::to_string(::getpid()));
        resources_ = home_ / "resources";
        std::filesystem::create_directories(resources_);
        for (const char* name : {"CORVOLIN_RESOURCE_DIR", "XDG_DATA_HOME", "HOME"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("CORVOLIN_RESOURCE_DIR", resources_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // Start-up's own tasks (the health probe...) end before the process does.
        workers::wait_all();
        for (const char* name : {"CORVOLIN_RESOURCE_DIR", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        std::filesystem::remove_all(home_);
    }
    std::filesystem::path home_;
    std::filesystem::path resources_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(StartupShellTest, SevenStatesAreManagedInOrderAndOnlyThePillIsShown) {
    diag::Capture capture;
    ShellApp shell;
    auto& app = shell.app.app();
    std::vector<std::type_index> want = {typeid(hotkey::HotkeyTap), typeid(DictationContext), typeid(PreparedDictation),
                                         typeid(LiveStream),        typeid(LastDictation),    typeid(Connectors),
                                         typeid(notes::NotesState)};
    // Start-up registers these seven first; the set-up hook adds its own after them.
    auto order = app.managed_order();
    ASSERT_GE(order.size(), want.size());
    EXPECT_EQ(std::vector<std::type_index>(order.begin(), order.begin() + want.size()), want);
    EXPECT_NE(app.state<Connectors>().client, nullptr);

    shell.app.wait_idle();
    EXPECT_TRUE(shell.app.window("pill").is_visible());
    EXPECT_FALSE(shell.app.window("main").is_visible());
    EXPECT_FALSE(shell.app.window("meetingpill").is_visible());
    // No icon among the resources: the system icon stays, and says so.
    EXPECT_THAT(capture.err_lines(),
                testing::Contains("[app] icon asset unavailable; leaving the system icon unchanged"));
}

TEST_F(StartupShellTest, TheSetUpHookInstallsWhatTheLowerModulesCall) {
    ShellApp shell;
    shell.app.wait_idle();
    // The key presses reach the take dispatcher and bring the pill up.
    EXPECT_TRUE(hotkey::DISPATCHER.installed());
    EXPECT_TRUE(hotkey::PILL_REQUEST.installed());
    // The classifier knows the connected applications by the catalog's names.
    EXPECT_FALSE(connectors::catalog::connector_words().empty());
    EXPECT_EQ(voice::heuristic::connector_app_fragments(), connectors::catalog::connector_words());
}

TEST_F(StartupShellTest, TheIconFromTheResourcesIsApplied) {
    std::filesystem::create_directories(resources_ / "icons");
    std::ofstream(resources_ / "icons" / "128x128.png") << "png";
    diag::Capture capture;
    ShellApp shell;
    shell.app.wait_idle();
    EXPECT_THAT(capture.out_lines(),
                testing::Contains("[app] macOS icon applied: " + (resources_ / "icons" / "128x128.png").string()));
}

TEST_F(StartupShellTest, ReopenAlwaysEndsWithTheMainWindowVisibleAndFocused) {
    ShellApp shell;
    auto& main = shell.app.window("main");
    for (int round = 0; round < 3; ++round) {
        if (round == 1) shell.app.on_main([&] { main.minimize(); });
        shell.app.backend().fire_reopen();
        shell.app.wait_idle();
        EXPECT_TRUE(main.is_visible()) << round;
        EXPECT_FALSE(main.is_minimized()) << round;
        EXPECT_TRUE(main.is_focused()) << round;
    }
}

TEST_F(StartupShellTest, ClosingTheMainWindowHidesIt) {
    ShellApp shell;
    shell.app.backend().fire_reopen();
    shell.app.wait_idle();
    framework::WindowEvent close;
    close.kind = framework::WindowEventKind::CloseRequested;
    auto after = shell.app.backend().fire_window_event("main", close);
    shell.app.wait_idle();
    EXPECT_TRUE(after.prevent_close);
    EXPECT_FALSE(shell.app.window("main").is_visible());
    EXPECT_FALSE(shell.app.window("main").is_closed());
}

TEST_F(StartupShellTest, UnknownCommandsAreRejectedByName) {
    ShellApp shell;
    for (const char* name : {"no_such_command", "GET_SETTINGS", "Get_settings"}) {
        auto r = shell.app.invoke("pill", name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
    }
}

}  // namespace startup_test
