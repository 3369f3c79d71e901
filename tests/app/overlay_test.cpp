// Hit areas of the pill, the hit test and the click-through transitions.
#include "app/overlay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/window_commands.hpp"
#include "support/window_fixture.hpp"

namespace overlay_test {

using nlohmann::json;
using overlay::Rect;

TEST(OverlayRectTest, ObjectsAndFourNumberArraysAreRead) {
    EXPECT_EQ(
        overlay::read_rects(json::parse(R"([{"x":100,"y":200.5,"w":80,"h":40,"extra":"ignored"},[10,20,30,40]])")),
        (std::vector<Rect>{{100, 200.5, 80, 40}, {10, 20, 30, 40}}));
    EXPECT_EQ(overlay::read_rects(json::array()), std::vector<Rect>{});
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {R"([{"x":1,"y":2,"w":3}])", "missing field `h`"},
        {R"([{"x":1,"y":2,"w":3,"h":"4"}])", "invalid type: string \"4\", expected f64"},
        {R"([[1,2,3]])", "invalid length 3, expected struct Rect with 4 elements"},
        {R"([7])", "invalid type: integer `7`, expected struct Rect"},
        {R"({"x":1})", "invalid type: map, expected a sequence"},
    };
    for (const auto& b : bad) {
        auto r = overlay::read_rects(json::parse(b.text));
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().rfind(b.error, 0), 0u) << b.text << " gave " << r.error();
    }
}

TEST(OverlayHitTest, TheMarginIsSixPointsAndItsBoundsCount) {
    const std::vector<Rect> rects{{100, 200, 80, 40}};
    struct Case {
        double px, py;
        bool over;
    };
    const Case cases[] = {
        {94, 200, true},  {93.5, 200, false},  {186, 246, true}, {186.01, 246, false},
        {140, 194, true}, {140, 193.9, false}, {140, 220, true}, {0, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay::hit(rects, c.px, c.py), c.over) << c.px << "," << c.py;
    EXPECT_FALSE(overlay::hit({}, 100, 200));
    EXPECT_EQ(overlay::input_shape({{100, 200.5, 80, 40}, {0, 0, -20, 5}}),
              (std::vector<framework::InputRect>{{94, 194, 92, 53}}));
}

class OverlayWindowTest : public wintest::WindowFixture {};

TEST_F(OverlayWindowTest, ThePillTakesThePointerOnlyWhileItIsOverAHitArea) {
    commands::register_window_commands();
    start();
    // The pill window at physical (0,0), scale 1.
    ws_.set_cursor(platform::workspace::Point{500, 500});
    ASSERT_EQ(
        h().invoke("pill", "set_pill_hit_areas", {{"rects", json::parse(R"([{"x":100,"y":200,"w":80,"h":40}])")}}),
        json(nullptr));
    h().wait_idle();
    EXPECT_TRUE(pill().payloads("pill:cursor").empty()) << "still not over: no event";
    EXPECT_EQ(pill().ops(), std::vector<std::string>{"input_region 94,194,92,52"});
    EXPECT_TRUE(pill().ignores_cursor_events() == false);

    pill().clear_records();
    ws_.set_cursor(platform::workspace::Point{94, 200});
    for (int i = 0; i < 3; ++i) h().on_main([&] { overlay::evaluate(app()); });
    h().wait_idle();
    EXPECT_EQ(pill().payloads("pill:cursor"), (std::vector<json>{{{"over", true}}})) << "one event for one transition";
    EXPECT_EQ(pill().ops(), std::vector<std::string>{"ignore_cursor_events false"});

    // Clearing the list while over: one transition back to click-through.
    pill().clear_records();
    ASSERT_EQ(h().invoke("pill", "set_pill_hit_areas", {{"rects", json::array()}}), json(nullptr));
    h().wait_idle();
    EXPECT_EQ(pill().payloads("pill:cursor"), (std::vector<json>{{{"over", false}}}));
    EXPECT_EQ(pill().ops(), std::vector<std::string>{"input_region"});
    EXPECT_TRUE(pill().ignores_cursor_events());
}

TEST_F(OverlayWindowTest, AScaledWindowTestsInPoints) {
    start();
    // Scale 2, the window at physical (0,0): (188, 400) is (94, 200) in points.
    framework::WindowEvent scale = event(framework::WindowEventKind::ScaleFactorChanged);
    scale.scale_factor = 2.0;
    h().backend().fire_window_event("pill", scale);
    h().on_main([&] { overlay::set_pill_hit_areas(app(), {{100, 200, 80, 40}}); });
    ws_.set_cursor(platform::workspace::Point{187, 400});
    h().on_main([&] { overlay::evaluate(app()); });
    EXPECT_FALSE(overlay::OVER.load());
    ws_.set_cursor(platform::workspace::Point{188, 400});
    h().on_main([&] { overlay::evaluate(app()); });
    EXPECT_TRUE(overlay::OVER.load());
    // A pointer that cannot be read changes nothing.
    ws_.set_cursor(std::nullopt);
    h().on_main([&] { overlay::evaluate(app()); });
    EXPECT_TRUE(overlay::OVER.load());
    h().wait_idle();
    EXPECT_EQ(pill().payloads("pill:cursor"), (std::vector<json>{{{"over", true}}}));
}

TEST_F(OverlayWindowTest, ABadRectsArgumentLeavesTheListAlone) {
    commands::register_window_commands();
    start();
    h().on_main([&] { overlay::set_pill_hit_areas(app(), {{1, 2, 3, 4}}); });
    auto r = h().invoke("pill", "set_pill_hit_areas", {{"rects", json::parse(R"([{"x":1,"y":2,"w":3}])")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `rects` for command `set_pill_hit_areas`: missing field `h`");
    std::lock_guard lock(overlay::HIT.mutex);
    EXPECT_EQ(overlay::HIT.rects, (std::vector<Rect>{{1, 2, 3, 4}}));
}

}  // namespace overlay_test
