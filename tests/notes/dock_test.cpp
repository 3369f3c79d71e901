#include "notes/dock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.hpp"
#include "app/recording_commands.hpp"
#include "app/window_state.hpp"
#include "support/window_fixture.hpp"

namespace dock_test {

namespace ws = platform::workspace;

TEST(NotesDock, FrameOnTheWorkArea) {
    struct Case {
        ws::Rect work;
        double scale;
        double min_width;
        ws::Rect expected;
    };
    std::vector<Case> cases{
        {{0, 25, 1440, 875}, 2.0, 0, {440, 25, 1000, 875}},
        {{100, 0, 1280, 800}, 1.0, 0, {880, 0, 500, 800}},
        {{50, 0, 400, 700}, 1.0, 0, {50, 0, 400, 700}},      // narrower than 500 points: the whole width
        {{0, 0, 2000, 900}, 1.125, 0, {1437, 0, 563, 900}},  // 562.5 rounds away from zero
        {{100, 0, 1280, 800}, 1.0, 300, {880, 0, 500, 800}},
        // A window that cannot be narrower than 640 points docks 640 wide,
        // whole on the screen; the work area still bounds it.
        {{0, 0, 1440, 900}, 1.0, 640, {800, 0, 640, 900}},
        {{0, 25, 1440, 875}, 2.0, 640, {160, 25, 1280, 875}},
        {{50, 0, 600, 700}, 1.0, 640, {50, 0, 600, 700}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notes::dock_frame(c.work, c.scale, c.min_width), c.expected) << c.work.width << " " << c.min_width;
}

class NotesDockGuiTest : public wintest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ws_.set_screens(std::vector<ws::Screen>{[] {
            auto s = platform::workspace::FakeWorkspace::screen(0, 0, 1440, 900);
            s.work_area = ws::Rect{0, 30, 1440, 870};
            return s;
        }()});
        commands::register_recording_commands();
        start();
    }
    void TearDown() override {
        {
            std::lock_guard lock(notes::PRIOR_GEOMETRY.mutex);
            notes::PRIOR_GEOMETRY.geometry.reset();
        }
        WindowFixture::TearDown();
    }
};

TEST_F(NotesDockGuiTest, DockTwiceUndockRestoresTheFirstFrame) {
    auto& main = main_window();
    h().on_main([&] {
        main.set_position({100, 120});
        main.set_size({800, 600});
    });
    main.clear_records();
    notes::dock_right(app());
    h().wait_idle();
    EXPECT_EQ(main.ops(),
              (std::vector<std::string>{"set_size 640,870", "set_position 800,30", "always_on_top false", "show"}));
    EXPECT_EQ(h().invoke("main", "notes_is_docked"), commands::Json(true));

    // Docked, the frame is not saved as the user's own.
    window_state::save_now(app());
    auto file = window_state::path(app());
    ASSERT_TRUE(file);
    EXPECT_FALSE(std::filesystem::exists(*file));

    notes::dock_right(app());
    h().wait_idle();
    main.clear_records();
    EXPECT_EQ(h().invoke("main", "notes_undock"), commands::Json(nullptr));
    h().wait_idle();
    EXPECT_EQ(main.ops(),
              (std::vector<std::string>{"always_on_top false", "set_size 800,600", "set_position 100,120"}));
    EXPECT_EQ(h().invoke("main", "notes_is_docked"), commands::Json(false));
    window_state::save_now(app());
    EXPECT_TRUE(std::filesystem::exists(*file));
}

TEST_F(NotesDockGuiTest, UndockWithoutDockingOnlyDropsOnTop) {
    auto& main = main_window();
    main.clear_records();
    notes::undock(app());
    h().wait_idle();
    EXPECT_EQ(main.ops(), std::vector<std::string>{"always_on_top false"});
    EXPECT_FALSE(notes::is_docked());
}

}  // namespace dock_test
