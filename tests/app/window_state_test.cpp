// The main window's remembered frame: the file form, the on-screen test, the
// save throttle, restoring, saving and closing.
#include "app/window_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "store/store.hpp"
#include "app/window_commands.hpp"
#include "support/window_fixture.hpp"

namespace window_state_test {

using platform::workspace::FakeWorkspace;
using platform::workspace::Rect;
using window_state::Geometry;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(WindowGeometryTest, FileFormRoundTripsAndReadsLeniently) {
    const Geometry g{-120, 80, 1120, 760};
    EXPECT_EQ(window_state::to_json_text(g), R"({"x":-120,"y":80,"width":1120,"height":760})");
    EXPECT_EQ(window_state::parse(window_state::to_json_text(g)), g);
    EXPECT_EQ(window_state::parse(R"({"height":760,"width":1120,"other":true,"y":80,"x":-120})"), g);
    EXPECT_EQ(window_state::parse("[-120,80,1120,760]"), g);
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
        {R"({"x":1,"y":2,"width":-3,"height":4})", "invalid value: integer `-3`, expected u32"},
        {R"({"x":3000000000,"y":2,"width":3,"height":4})", "invalid value: integer `3000000000`, expected i32"},
        {"[1,2,3]", "invalid length 3"},
    };
    for (const auto& b : bad) {
        auto r = window_state::parse(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().rfind(b.error, 0), 0u) << b.text << " gave " << r.error();
    }
}

TEST(WindowGeometryTest, AFrameIsOnScreenWhenOneMonitorHoldsItWithinTheTolerance) {
    const std::vector<Rect> one{{0, 0, 2880, 1800}};
    const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    struct Case {
        const char* name;
        Geometry g;
        const std::vector<Rect>* monitors;
        bool on;
    };
    const std::vector<Rect> none;
    const Case cases[] = {
        {"70 px out on the left", {-70, 100, 2240, 1400}, &one, true},
        {"80 px out on the left", {-80, 100, 2240, 1400}, &one, false},
        {"80 px out on the right", {730, 100, 2240, 1400}, &one, false},
        {"79 px out on the right", {719, 100, 2240, 1400}, &one, true},
        {"top 80 px above the bottom", {0, 1720, 2240, 1400}, &one, false},
        {"top 81 px above the bottom", {0, 1719, 2240, 1400}, &one, true},
        {"above the top", {0, -1, 2240, 1400}, &one, false},
        {"straddling the seam", {1500, 100, 900, 600}, &two, false},
        {"on the second monitor", {2000, 100, 900, 600}, &two, true},
        {"no monitors", {0, 0, 800, 600}, &none, false},
        {"huge width does not wrap", {0, 0, 4294967295u, 600}, &one, false},
    };
    for (const auto& c : cases) EXPECT_EQ(window_state::on_screen(c.g, *c.monitors), c.on) << c.name;
}

TEST(WindowGeometryTest, SavesAreMoreThan399MillisecondsApart) {
    std::uint64_t last = 0;
    const std::uint64_t t0 = 1'704'067'200'000;
    struct Step {
        std::uint64_t at;
        bool saved;
    };
    // Moves 100 ms apart: the first is saved, the next three are dropped,
    // the fifth (400 ms after the first) is saved.
    const Step steps[] = {{t0, true},       {t0 + 100, false}, {t0 + 200, false}, {t0 + 300, false},
                          {t0 + 400, true}, {t0 + 799, false}, {t0 + 800, true},  {t0 + 10, false}};
    for (const auto& s : steps) EXPECT_EQ(window_state::throttle_admits(last, s.at), s.saved) << s.at - t0;
    EXPECT_EQ(last, t0 + 800);
}

class MainWindowTest : public wintest::WindowFixture {
protected:
    std::filesystem::path file() const { return data_dir() / "window.json"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(data_dir());
        ASSERT_TRUE(store::atomic_write(file(), text));
    }
};

TEST_F(MainWindowTest, ASavedFrameThatFitsIsRestored) {
    write(R"({"x":100,"y":50,"width":900,"height":700})");
    start();
    h().on_main([&] { window_state::restore(app()); });
    EXPECT_EQ(main_window().ops(),
              (std::vector<std::string>{"always_on_top false", "set_size 900,700", "set_position 100,50"}));
}

TEST_F(MainWindowTest, AnOffScreenOrUndersizedFrameIsLeftAlone) {
    write(R"({"x":1300,"y":50,"width":900,"height":700})");
    start();
    diag::Capture capture;
    h().on_main([&] { window_state::restore(app()); });
    EXPECT_EQ(main_window().ops(), std::vector<std::string>{"always_on_top false"});
    EXPECT_EQ(capture.out_lines(),
              std::vector<std::string>{"[window] saved geometry is off-screen — opening at the default position"});

    write(R"({"x":0,"y":0,"width":300,"height":800})");
    main_window().clear_records();
    capture.clear();
    h().on_main([&] { window_state::restore(app()); });
    EXPECT_EQ(main_window().ops(), std::vector<std::string>{"always_on_top false"});
    EXPECT_TRUE(capture.out_lines().empty());

    // Monitors that cannot be read: the frame is applied untested.
    write(R"({"x":5000,"y":0,"width":900,"height":700})");
    ws_.set_screens(std::nullopt);
    main_window().clear_records();
    h().on_main([&] { window_state::restore(app()); });
    EXPECT_EQ(main_window().ops(),
              (std::vector<std::string>{"always_on_top false", "set_size 900,700", "set_position 5000,0"}));
}

TEST_F(MainWindowTest, MovesSaveTheFrameSpacedAndCloseSavesAndHides) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    commands::register_window_commands();
    start();
    ASSERT_EQ(h().invoke("main", "show_main"), nlohmann::json(nullptr));
    EXPECT_TRUE(main_window().is_visible());
    h().backend().fire_window_event("main", moved(200, 100));
    EXPECT_EQ(read_text(file()), R"({"x":200,"y":100,"width":1120,"height":760})");
    clock.advance(std::chrono::milliseconds(399));
    h().backend().fire_window_event("main", moved(210, 100));
    EXPECT_EQ(read_text(file()), R"({"x":200,"y":100,"width":1120,"height":760})") << "within 400 ms: dropped";
    clock.advance(std::chrono::milliseconds(1));
    framework::WindowEvent resized = event(framework::WindowEventKind::Resized);
    resized.size = {1000, 700};
    h().backend().fire_window_event("main", resized);
    EXPECT_EQ(read_text(file()), R"({"x":210,"y":100,"width":1000,"height":700})");

    // Closing: saved at once (whatever the throttle says), hidden, not destroyed.
    h().backend().fire_window_event("main", moved(300, 120));
    framework::WindowEvent close = event(framework::WindowEventKind::CloseRequested);
    const auto after = h().backend().fire_window_event("main", close);
    h().wait_idle();
    EXPECT_TRUE(after.prevent_close);
    EXPECT_FALSE(main_window().is_visible());
    EXPECT_FALSE(main_window().is_closed());
    EXPECT_EQ(read_text(file()), R"({"x":300,"y":120,"width":1000,"height":700})");

    // The next start puts it back there.
    stop();
    start();
    h().on_main([&] { window_state::restore(app()); });
    EXPECT_EQ(main_window().ops(),
              (std::vector<std::string>{"always_on_top false", "set_size 1000,700", "set_position 300,120"}));
}

TEST_F(MainWindowTest, NothingIsSavedWhileMinimisedFullScreenOrTooSmall) {
    start();
    h().on_main([&] { main_window().minimize(); });
    h().on_main([&] { window_state::save_now(app()); });
    EXPECT_FALSE(std::filesystem::exists(file()));
    h().on_main([&] {
        main_window().unminimize();
        main_window().set_fullscreen(true);
    });
    h().on_main([&] { window_state::save_now(app()); });
    EXPECT_FALSE(std::filesystem::exists(file()));
    h().on_main([&] {
        main_window().set_fullscreen(false);
        main_window().set_size({300, 800});
    });
    h().on_main([&] { window_state::save_now(app()); });
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(MainWindowTest, MeetingPillEventsAreIgnored) {
    start();
    h().backend().fire_window_event("meetingpill", moved(5, 5));
    framework::WindowEvent close = event(framework::WindowEventKind::CloseRequested);
    EXPECT_FALSE(h().backend().fire_window_event("meetingpill", close).prevent_close);
    h().wait_idle();
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(h().window("pill").ops().empty());
}

}  // namespace window_state_test
