// Pill placement, the screen-fill test and snapping after a drag.
#include "app/index.hpp"
#include "app/snap.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clk.hpp"
#include "app/commands.hpp"
#include "base/diag.hpp"
#include "store/settings.hpp"
#include "app/window_commands.hpp"
#include "support/window_fixture.hpp"
#include "base/workers.hpp"

namespace pill_test {

using namespace std::chrono_literals;
using platform::workspace::FakeWorkspace;
using platform::workspace::Rect;
using platform::workspace::Screen;

TEST(PillPlacementTest, EdgesOffsetsAndMarginsPlaceTheTopLeftCorner) {
    struct Case {
        const char* name;
        double W, H, h;
        const char* edge;
        double offset;
        bool filled;
        PillPosition want;
    };
    const Case cases[] = {
        {"left 0.3", 1440, 900, 260, "left", 0.3, false, {0, 192}},
        {"right past the end", 1440, 900, 260, "right", 1.7, false, {960, 640}},
        {"bottom centred", 1440, 900, 260, "bottom", 0.5, false, {480, 580}},
        {"bottom centred, filled", 1440, 900, 260, "bottom", 0.5, true, {480, 628}},
        {"margin only on the bottom edge", 1440, 900, 260, "left", 1.0, true, {0, 640}},
        {"capitalised edge is the bottom", 1440, 900, 260, "Right", 0.5, false, {480, 580}},
        {"unknown edge is the bottom", 1440, 900, 260, "top", 0.5, false, {480, 580}},
        {"empty edge is the bottom", 1440, 900, 260, "", 0.5, false, {480, 580}},
        {"negative offset", 1440, 900, 260, "bottom", -3, false, {0, 580}},
        {"narrow screen, bottom", 400, 900, 260, "bottom", 0.7, false, {0, 580}},
        {"narrow screen, right", 400, 900, 260, "right", 0.0, false, {0, 0}},
        {"taller than the screen", 1440, 200, 260, "bottom", 0.5, false, {480, 0}},
        {"taller than the screen, left", 1440, 200, 260, "left", 0.5, false, {0, 0}},
        {"expanded", 1440, 900, 560, "bottom", 0.5, false, {480, 280}},
    };
    for (const auto& c : cases) EXPECT_EQ(pill_position(c.W, c.H, c.h, c.edge, c.offset, c.filled), c.want) << c.name;
}

TEST(PillPlacementTest, ScreenFillComesFromTheWorkAreaOrTheFocusedWindow) {
    Screen s = FakeWorkspace::screen(0, 0, 1440, 900);
    EXPECT_FALSE(menu_bar_hidden(std::nullopt));
    EXPECT_FALSE(menu_bar_hidden(s)) << "no work area published: nothing known to take room";
    s.work_area = Rect{0, 25, 1440, 875};
    EXPECT_FALSE(menu_bar_hidden(s));
    s.work_area = Rect{0, 0, 1440, 889};
    EXPECT_TRUE(menu_bar_hidden(s));
    s.work_area = Rect{0, 0, 1440, 888};
    EXPECT_FALSE(menu_bar_hidden(s)) << "12 points of menu bar is a menu bar";
    Screen hi = FakeWorkspace::screen(0, 0, 2880, 1800, 2.0);
    hi.work_area = Rect{0, 0, 2880, 1778};
    EXPECT_TRUE(menu_bar_hidden(hi)) << "22 pixels at scale 2 are 11 points";

    EXPECT_EQ(frontmost_window_bottom_gap(s, Rect{0, 0, 800, 880}), 20.0);
    EXPECT_EQ(frontmost_window_bottom_gap(s, Rect{0, 300, 800, 700}), 0.0) << "below the screen clamps at 0";
    EXPECT_EQ(frontmost_window_bottom_gap(hi, Rect{0, 0, 800, 1700}), 50.0);
    EXPECT_EQ(frontmost_window_bottom_gap(s, Rect{0, 0, 800, 0}), std::nullopt);
    EXPECT_EQ(frontmost_window_bottom_gap(s, std::nullopt), std::nullopt);
    EXPECT_EQ(frontmost_window_bottom_gap(std::nullopt, Rect{0, 0, 1, 1}), std::nullopt);
}

TEST(PillSnapTest, TheNearestEdgeWinsWithABiasForTheBottom) {
    struct Case {
        const char* name;
        double left, top;
        snap::Choice want;
    };
    const Case cases[] = {
        {"near the bottom-left", 10, 620, {"bottom", 250.0 / 1440}},
        {"near the top-right", 1000, 100, {"right", 230.0 / 900}},
        {"bottom ties with left", -140, 550, {"bottom", 100.0 / 1440}},
        {"left ties with right", 480, -1000, {"left", 0}},
        {"far below the screen", 600, 3000, {"bottom", 840.0 / 1440}},
        {"near the left", -200, 200, {"left", 330.0 / 900}},
    };
    for (const auto& c : cases) {
        const auto got = snap::decide(1440, 900, 260, c.left, c.top);
        EXPECT_EQ(got.edge, c.want.edge) << c.name;
        EXPECT_DOUBLE_EQ(got.offset, c.want.offset) << c.name;
    }
    EXPECT_FALSE(snap::differs({"bottom", 0.505}, "bottom", 0.5));
    EXPECT_TRUE(snap::differs({"bottom", 0.52}, "bottom", 0.5));
    EXPECT_TRUE(snap::differs({"left", 0.5}, "bottom", 0.5));
    EXPECT_TRUE(snap::differs({"bottom", 0.5}, "Bottom", 0.5));
}

class PillWindowTest : public wintest::WindowFixture {};

TEST_F(PillWindowTest, PlacementSizesMovesAnnouncesAndLogs) {
    start();
    diag::Capture capture;
    h().on_main([&] { place_pill(app(), 260); });
    h().wait_idle();
    EXPECT_EQ(pill().ops(), (std::vector<std::string>{"set_size 480,260", "set_position 480,580"}));
    EXPECT_EQ(pill().payloads("pill:edge"), (std::vector<nlohmann::json>{{{"edge", "bottom"}}}));
    EXPECT_EQ(capture.out_lines(),
              std::vector<std::string>{"[pill] placed x=480 y=580 h=260 edge=bottom filled=false (screen 1440x900)"});
    EXPECT_EQ(PILL_HEIGHT.load(), 260);
}

TEST_F(PillWindowTest, PlacementUsesThePrimaryScreenAndItsScale) {
    Screen left = FakeWorkspace::screen(0, 0, 1920, 1080, 1.0, false);
    Screen primary = FakeWorkspace::screen(1920, 0, 2880, 1800, 2.0, true);
    ws_.set_screens(std::vector<Screen>{left, primary});
    // A focused window reaching the bottom of the primary screen fills it.
    ws_.set_frontmost(Rect{1920, 0, 2880, 1790});
    settings::Settings s;
    s.pill.edge = "Right";
    ASSERT_TRUE(settings::save(data_dir(), s));
    start();
    diag::Capture capture;
    h().on_main([&] { place_pill(app(), 260); });
    EXPECT_EQ(pill().ops(), (std::vector<std::string>{"set_size 480,260", "set_position 1440,628"}));
    EXPECT_EQ(pill().payloads("pill:edge"), (std::vector<nlohmann::json>{{{"edge", "Right"}}}));
    EXPECT_EQ(capture.out_lines(),
              std::vector<std::string>{"[pill] placed x=480 y=628 h=260 edge=Right filled=true (screen 1440x900)"});
}

TEST_F(PillWindowTest, NoScreenMeansNoPlacementAtAll) {
    ws_.set_screens(std::nullopt);
    start();
    diag::Capture capture;
    h().on_main([&] { place_pill(app(), 560); });
    EXPECT_TRUE(pill().ops().empty());
    EXPECT_TRUE(pill().payloads("pill:edge").empty());
    EXPECT_TRUE(capture.out_lines().empty());
    EXPECT_EQ(PILL_HEIGHT.load(), 0);
}

TEST_F(PillWindowTest, ExpandPillGrowsUpwardsAndBack) {
    commands::register_window_commands();
    start();
    ASSERT_EQ(h().invoke("pill", "expand_pill", {{"expanded", true}}), nlohmann::json(nullptr));
    ASSERT_EQ(h().invoke("pill", "expand_pill", {{"expanded", false}}), nlohmann::json(nullptr));
    EXPECT_EQ(pill().ops(), (std::vector<std::string>{"set_size 480,560", "set_position 480,280", "set_size 480,260",
                                                      "set_position 480,580"}));
    auto bad = h().invoke("pill", "expand_pill", {{"expanded", "yes"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid args `expanded` for command `expand_pill`: ", 0), 0u) << bad.error();
}

TEST_F(PillWindowTest, ConfigurationMakesThePanelAndSaysSo) {
    start();
    diag::Capture capture;
    h().on_main([&] { configure_pill_overlay(app()); });
    EXPECT_EQ(pill().ops(), std::vector<std::string>{"panel"});
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[pill] overlay: panel=true level=101 behavior=337"});
}

TEST_F(PillWindowTest, ABurstOfMovesSnapsOnceAndRemembersTheEdge) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    start();
    h().on_main([&] { place_pill(app(), 260); });
    pill().clear_records();
    for (int x : {300, 100, 10}) h().backend().fire_window_event("pill", moved(x, 620));
    ASSERT_TRUE(clock.wait_for_sleepers(3, 5s));
    clock.advance(259ms);
    h().wait_idle();
    EXPECT_TRUE(pill().ops().empty()) << "nothing before the quiet period has passed";
    clock.advance(1ms);
    workers::wait_all();
    h().wait_idle();
    const auto saved = settings::load(data_dir());
    EXPECT_EQ(saved.pill.edge, "bottom");
    EXPECT_DOUBLE_EQ(saved.pill.offset, 250.0 / 1440);
    EXPECT_EQ(pill().ops(), (std::vector<std::string>{"set_size 480,260", "set_position 166.66666666666666,580"}));
    EXPECT_EQ(pill().payloads("pill:edge").size(), 1u);

    // The placement's own move is not a drop: nothing further happens.
    pill().clear_records();
    h().backend().fire_window_event("pill", moved(166, 580));
    EXPECT_EQ(clock.sleeping(), 0u);
    h().wait_idle();
    EXPECT_TRUE(pill().ops().empty());
}

TEST_F(PillWindowTest, ADropThatKeepsTheEdgeAndOffsetChangesNothing) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    settings::Settings s;
    s.pill.edge = "right";
    s.pill.offset = 230.0 / 900 + 0.005;
    ASSERT_TRUE(settings::save(data_dir(), s));
    start();
    h().backend().fire_window_event("pill", moved(1000, 100));
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    clock.advance(260ms);
    workers::wait_all();
    h().wait_idle();
    EXPECT_TRUE(pill().ops().empty());
    EXPECT_TRUE(pill().payloads("pill:edge").empty());
    EXPECT_DOUBLE_EQ(settings::load(data_dir()).pill.offset, 230.0 / 900 + 0.005);
}

TEST_F(PillWindowTest, SetUpPlacesThePillAndSettlesItThreeTimes) {
    commands::register_window_commands();
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    diag::Capture capture;
    start(true);
    h().wait_idle();
    auto count = [&](const char* op) {
        auto ops = pill().ops();
        return std::count(ops.begin(), ops.end(), op);
    };
    // Sleeps of the pill's threads asked for so far: each woken loop asks for
    // its next one. The after-start-up thread (2.5 s), the sync timer (20 s),
    // the meeting detection (700 ms) and the meeting pill's pass-through
    // (50 ms, 10 min while the pill is hidden) sleep on the same clock and are
    // not counted.
    auto pill_sleeps = [&] {
        auto all = clock.sleeps();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](auto d) {
            return d != std::chrono::milliseconds(2500) && d != std::chrono::seconds(20) &&
                   d != std::chrono::milliseconds(700) && d != std::chrono::milliseconds(50) &&
                   d != std::chrono::minutes(10);
        }));
    };
    auto wait_sleeps = [&](std::size_t n) {
        for (int i = 0; i < 5000 && pill_sleeps() < n; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(pill_sleeps(), n);
    };
    EXPECT_EQ(count("set_position 480,580"), 1);
    // The settle thread (0.4 s), the screen-fill watcher (1.2 s) and the tracker (40 ms).
    wait_sleeps(3);
    clock.advance(399ms);  // the tracker only
    wait_sleeps(4);
    h().wait_idle();
    EXPECT_EQ(count("set_position 480,580"), 1);
    clock.advance(1ms);  // 0.4 s: settle
    wait_sleeps(5);
    h().wait_idle();
    EXPECT_EQ(count("set_position 480,580"), 2);
    clock.advance(1200ms);  // 1.6 s: settle, watcher, tracker
    wait_sleeps(8);
    h().wait_idle();
    EXPECT_EQ(count("set_position 480,580"), 3);
    // The view opens its changes panel before the last pass, which keeps it open.
    ASSERT_EQ(h().invoke("pill", "expand_pill", {{"expanded", true}}), nlohmann::json(nullptr));
    EXPECT_EQ(count("set_position 480,280"), 1);
    clock.advance(3000ms);  // 4.6 s: the last settle pass; the thread ends
    workers::wait_all();
    wait_sleeps(10);
    h().wait_idle();
    EXPECT_EQ(count("set_position 480,580"), 3);
    EXPECT_EQ(count("set_position 480,280"), 2);
    EXPECT_EQ(pill().ops().back(), "set_position 480,280");
    EXPECT_EQ(count("panel"), 4);
    stop();
    release_sleepers(clock);
}

TEST_F(PillWindowTest, AChangeOfScreenFillPlacesThePillAgainAtItsHeight) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    start();
    h().on_main([&] { place_pill(app(), 560); });
    diag::Capture capture;
    watch_screen_fill(app());
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    pill().clear_records();
    clock.advance(1200ms);  // nothing changed: nothing placed
    for (int i = 0; i < 5000 && clock.sleeps().size() < 2; ++i) std::this_thread::sleep_for(1ms);
    h().wait_idle();
    EXPECT_TRUE(pill().ops().empty());
    ws_.set_frontmost(Rect{0, 0, 1440, 870});  // a window down to 30 points above the bottom
    clock.advance(1200ms);
    for (int i = 0; i < 5000 && clock.sleeps().size() < 3; ++i) std::this_thread::sleep_for(1ms);
    h().wait_idle();
    EXPECT_EQ(pill().ops(), (std::vector<std::string>{"set_size 480,560", "set_position 480,328"}));
    ASSERT_GE(capture.out_lines().size(), 1u);
    EXPECT_EQ(capture.out_lines()[0], "[pill] screen fill changed → filled=true, repositioning");
    stop();
    release_sleepers(clock);
}

}  // namespace pill_test
