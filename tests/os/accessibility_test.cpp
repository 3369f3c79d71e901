// The accessibility helpers over fixture element trees.
#include "os/accessibility.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/backends.hpp"
#include "platform/fake/ax_fake.hpp"
#include "platform/fake/workspace_fake.hpp"
#include "platform/workspace.hpp"

namespace accessibility_test {

using nlohmann::json;
using V = std::vector<std::string>;
using namespace accessibility;

std::unique_ptr<platform::ax::FakeAx> make(const json& fx) {
    auto ax = platform::ax::FakeAx::from_json(fx);
    EXPECT_TRUE(ax) << ax.error();
    return std::move(*ax);
}

// The application element of a fixture whose app 1 is `app`.
struct Tree {
    explicit Tree(json app) : ax(make({{"applications", {{"1", app}}}})), app(ax->application(1)) {}
    std::unique_ptr<platform::ax::FakeAx> ax;
    ElementRef app;
};

json st(const std::string& v) { return {{"AXRole", "AXStaticText"}, {"AXValue", v}}; }
json with_classes(V classes, json children = json::array(), json extra = json::object()) {
    json e = extra;
    e["AXDOMClassList"] = classes;
    e["AXChildren"] = children;
    return e;
}

TEST(AccessibilityTest, ValueConversions) {
    using platform::ax::Value;
    EXPECT_EQ(cfstring_to_string(Value{std::string("abc")}), "abc");
    EXPECT_EQ(cfstring_to_string(Value{std::string("ab\0cd", 5)}), "ab");
    EXPECT_EQ(cfstring_to_string(Value{std::string("")}), std::nullopt);
    EXPECT_EQ(cfstring_to_string(Value{std::string("\xff")}), std::nullopt);
    EXPECT_EQ(cfstring_to_string(Value{1.0}), std::nullopt);
    EXPECT_EQ(cfstring_to_string(std::nullopt), std::nullopt);
    EXPECT_EQ(ns_string(std::string("a\xff")), "a\uFFFD");
    EXPECT_EQ(ns_string(std::nullopt), "");

    Tree t(json{{"AXTitle", "App"}, {"AXFocusedWindow", {{"unreadable", true}}}});
    EXPECT_TRUE(copy_attr(t.app, "AXTitle"));
    EXPECT_FALSE(copy_attr(t.app, std::string_view("AXTitle\0x", 9)));
    EXPECT_FALSE(copy_attr(t.app, "AXFocusedWindow"));
    EXPECT_FALSE(copy_attr(nullptr, "AXTitle"));
}

TEST(AccessibilityTest, WindowTitlesClassesAndManualAccessibility) {
    Tree t(json{{"id", "app"},
                {"AXWindows",
                 {{{"AXTitle", "Meet - Standup"}, {"AXDocument", "https://meet.example/abc"}},
                  nullptr,
                  {{"AXTitle", ""}, {"AXDocument", "https://other.example/"}},
                  {{"AXDOMClassList", {"tile", "", "speaking"}}}}}});
    EXPECT_EQ(ax_window_titles(t.app), (V{"Meet - Standup", "https://meet.example/abc", "https://other.example/"}));
    const auto windows = platform::ax::as_elements(copy_attr(t.app, "AXWindows"));
    EXPECT_EQ(ax_classes((*windows)[3]), (V{"tile", "speaking"}));
    EXPECT_EQ(ax_classes((*windows)[0]), V{});
    ax_enable_manual(t.app);
    EXPECT_EQ(t.ax->by_id("app")->sets(), V{"AXManualAccessibility=true"});
    Tree none(json{{"AXTitle", "no windows"}});
    EXPECT_EQ(ax_window_titles(none.app), V{});
    EXPECT_EQ(ax_collect_labels(none.app, 10), V{});
}

TEST(AccessibilityTest, LabelCapDepthAndNodeCounter) {
    // One window with 5000 children of two labels each: the cap is tested on
    // entry, so a node can still add both (4001 with a cap of 4000).
    json many = json::array({{{"AXTitle", "first"}}});
    for (int i = 0; i < 5000; ++i) many.push_back({{"AXTitle", "t" + std::to_string(i)}, {"AXDescription", "d"}});
    Tree capped(json{{"AXWindows", {{{"AXChildren", many}}}}});
    EXPECT_EQ(ax_collect_labels(capped.app, 4000).size(), 4001u);

    // 10,000 single-label nodes in each of two windows: 6001 nodes per window
    // are visited (the counter may reach 6001), and the second starts from 0.
    json wide = json::array();
    for (int i = 0; i < 10000; ++i) wide.push_back({{"AXTitle", "x"}});
    Tree counted(json{{"AXWindows", {{{"AXChildren", wide}}, {{"AXChildren", wide}}}}});
    EXPECT_EQ(ax_collect_labels(counted.app, 100000).size(), 2u * 6000u);

    // A chain 30 deep with a label at each level: depths 0..24 only.
    json node = {{"AXTitle", "level"}};
    for (int d = 29; d >= 0; --d) node = {{"AXTitle", "level"}, {"AXChildren", {node}}};
    Tree deep(json{{"AXWindows", {node}}});
    EXPECT_EQ(ax_collect_labels(deep.app, 1000).size(), 25u);

    Tree blank(json{{"AXWindows", {{{"AXTitle", "  "}, {"AXDescription", " Name "}}}}});
    EXPECT_EQ(ax_collect_labels(blank.app, 10), V{" Name "}) << "kept as read, untrimmed";
}

TEST(AccessibilityTest, TileScan) {
    const V markers{"speaking-ring"}, tiles{"participant-tile"};
    json app = {
        {"AXWindows",
         {{{"AXChildren",
            {with_classes({"participant-tile"}, {st("  Alice  ")}, {{"AXTitle", "Alice"}}),
             with_classes({"participant-tile"}, {st("Mute"), st("PINNED")}),  // no name
             with_classes({"participant-tile"}, {st("Bob"), with_classes({"x"}, {with_classes({"speaking-ring"})})},
                          {{"AXDescription", "Bob (You)"}}),
             with_classes({"participant-tile"}, {st("Yolanda")}, {{"AXTitle", "Yolanda"}}),
             with_classes({"speaking-ring"}, {st("Carol"), with_classes({"participant-tile"}, {st("Dan")})}),
             with_classes({"participant-tile"}, {st("Eve")}, {{"AXValue", "your video"}})}}}}}};
    Tree t(app);
    const auto scan = ax_collect_tiles(t.app, markers, tiles);
    using accessibility::Tile;
    EXPECT_EQ(scan.tiles, (std::vector<Tile>{{"Alice", false, false},
                                             {"Bob", true, true},
                                             {"Yolanda", false, false},
                                             {"Carol", true, false},
                                             {"Dan", false, false},
                                             {"Eve", false, true}}));
    EXPECT_EQ(scan.self_name, "Bob") << "the first self tile in walk order";
    EXPECT_TRUE(scan.saw_tile);

    Tree only_words(json{{"AXWindows", {with_classes({"participant-tile"}, {st("you"), st("Camera Off")})}}});
    const auto words = ax_collect_tiles(only_words.app, markers, tiles);
    EXPECT_TRUE(words.tiles.empty());
    EXPECT_TRUE(words.saw_tile);

    Tree unreadable(json{{"AXWindows", {{"unreadable", true}}}});
    const auto nothing = ax_collect_tiles(unreadable.app, markers, tiles);
    EXPECT_TRUE(nothing.tiles.empty());
    EXPECT_FALSE(nothing.self_name);
    EXPECT_FALSE(nothing.saw_tile);
}

TEST(AccessibilityTest, FrontmostWindowBottomGap) {
    platform::workspace::FakeWorkspace ws;  // a 1440 x 900 screen
    platform::workspace::Use use_ws(ws);
    auto fixture = [](json window, bool trusted = true) {
        return json{{"trusted", trusted},
                    {"frontmost", {{"pid", 4}, {"bundle_id", "org.example"}, {"name", "Ex"}}},
                    {"applications", {{"4", {{"AXFocusedWindow", window}}}}}};
    };
    auto gap = [&](const json& fx) {
        auto ax = make(fx);
        platform::Backends<platform::ax::Ax>::Use use(*ax);
        return frontmost_window_bottom_gap();
    };
    const json pos = {{"point", {0, 100}}};
    EXPECT_EQ(gap(fixture({{"AXPosition", pos}, {"AXSize", {{"size", {800, 700}}}}})), 100.0);
    EXPECT_EQ(gap(fixture({{"AXPosition", pos}, {"AXSize", {{"size", {800, 1000}}}}})), 0.0) << "below the bottom";
    EXPECT_EQ(gap(fixture({{"AXPosition", pos}, {"AXSize", {{"size", {800, 0}}}}})), std::nullopt) << "0 high";
    EXPECT_EQ(gap(fixture({{"AXPosition", pos}})), std::nullopt);
    EXPECT_EQ(gap(fixture({{"AXPosition", pos}, {"AXSize", {{"size", {800, 700}}}}}, false)), std::nullopt)
        << "no trust";
}

}  // namespace accessibility_test
