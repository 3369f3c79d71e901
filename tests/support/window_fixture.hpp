// An application on the headless backend with the pill and main-window
// modules wired as start-up wires them, a scripted workspace (one 1440 x 900
// screen) and its own data directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <chrono>
#include <thread>

#include "base/clk.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless.hpp"
#include "app/index.hpp"
#include "app/startup.hpp"
#include "app/overlay.hpp"
#include "app/snap.hpp"
#include "platform/fake/workspace_fake.hpp"
#include "platform/workspace.hpp"
#include "app/window_state.hpp"
#include "base/workers.hpp"

namespace wintest {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> n{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("corvolin-win-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(dir_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_ = old;
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        use_.emplace(ws_);
        PILL_HEIGHT.store(0);
        overlay::OVER.store(false);
        {
            std::lock_guard lock(overlay::HIT.mutex);
            overlay::HIT.rects.clear();
        }
        {
            std::lock_guard lock(window_state::LAST_SAVE_MS.mutex);
            window_state::LAST_SAVE_MS.ms = 0;
        }
    }

    void TearDown() override {
        app_ = nullptr;
        headless_.reset();
        workers::wait_all();
        use_.reset();
        if (old_data_)
            ::setenv("XDG_DATA_HOME", old_data_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }

    // Builds the application; the window-event hook acts for it.
    void start(bool with_setup = false) {
        headless_ = std::make_unique<framework::testing::HeadlessApp>(
            framework::testing::test_description(), [this, with_setup](framework::Builder& b) {
                b.on_window_event([this](framework::Window& w, const framework::WindowEvent& e) {
                    if (app_) on_app_window_event(*app_, w, e);
                });
                b.invoke_handler(dispatch_command);
                if (with_setup) b.setup(setup_app);
            });
        app_ = &headless_->app();
        for (const char* event : {"pill:edge", "pill:cursor"}) app_->add_page_listener("pill", event);
        // What start-up did to the windows is not what the tests look at,
        // except for set-up's own steps.
        if (!with_setup)
            for (const char* label : {"main", "pill", "meetingpill"}) headless_->window(label).clear_records();
    }

    // Ends the application (its lifeline with it).
    void stop() {
        app_ = nullptr;
        headless_.reset();
    }

    // After stop(): lets threads asleep on a manual test clock wake, see that
    // the application has gone, and leave the clock.
    static void release_sleepers(clk::TestClock& clock) {
        for (int i = 0; i < 100; ++i) {
            clock.advance(std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(clock.wait_until_left(std::chrono::milliseconds(5000)));
    }

    framework::testing::HeadlessApp& h() { return *headless_; }
    framework::App& app() { return *app_; }
    framework::HeadlessWindow& pill() { return headless_->window("pill"); }
    framework::HeadlessWindow& main_window() { return headless_->window("main"); }
    std::filesystem::path data_dir() const { return dir_ / "com.corvolin.app"; }

    static framework::WindowEvent event(framework::WindowEventKind kind) {
        framework::WindowEvent e;
        e.kind = kind;
        return e;
    }
    static framework::WindowEvent moved(int x, int y) {
        framework::WindowEvent e = event(framework::WindowEventKind::Moved);
        e.position = {x, y};
        return e;
    }

    platform::workspace::FakeWorkspace ws_;
    std::filesystem::path dir_;

private:
    std::optional<std::string> old_data_;
    std::optional<platform::workspace::Use> use_;
    std::unique_ptr<framework::testing::HeadlessApp> headless_;
    framework::App* app_ = nullptr;
};

}  // namespace wintest
