// The accessibility layer's shared mappings and the fixture backend.
#include "platform/ax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/ax_fake.hpp"

namespace ax_test {

using namespace platform::ax;
using V = std::vector<std::string>;

TEST(AxTest, RoleNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"text", "AXTextArea"},
        {"document text", "AXTextArea"},
        {"terminal", "AXTextArea"},
        {"entry", "AXTextField"},
        {"label", "AXStaticText"},
        {"static", "AXStaticText"},
        {"password text", "AXSecureTextField"},
        {"frame", "AXWindow"},
        {"tool bar", "AXToolBar"},
        {"", "AXUnknown"},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(role_name(from), to) << from;
}

TEST(AxTest, CodePointOffsetsBecomeUtf16) {
    const std::string s = "a\U0001F600b\u00e9";
    EXPECT_EQ(utf16_offset(s, 0), 0);
    EXPECT_EQ(utf16_offset(s, 1), 1);
    EXPECT_EQ(utf16_offset(s, 2), 3) << "an astral character is two units";
    EXPECT_EQ(utf16_offset(s, 4), 5);
    EXPECT_EQ(utf16_offset(s, 99), 5);
    EXPECT_EQ(utf16_offset("a\xff", 2), 2);
}

TEST(AxTest, ClassAttributeSplitsOnWhiteSpace) {
    EXPECT_EQ(split_classes("  tile  speaking\tx "), (V{"tile", "speaking", "x"}));
    EXPECT_EQ(split_classes(""), V{});
}

TEST(AxTest, FixtureBackend) {
    // Text, not a JSON value: where a batch mate includes the whole JSON
    // library, a bare string literal would fit both overloads.
    auto ax = FakeAx::from_json(std::string_view(R"({
        "frontmost": {"pid": 2, "bundle_id": "b", "name": "N"},
        "applications": {"2": {"AXWindows": [{"id": "w", "AXTitle": "T"}, null], "AXFocusedWindow": {"ref": "w"}}}
    })"));
    ASSERT_TRUE(ax) << ax.error();
    auto app = (*ax)->application(2);
    ASSERT_TRUE(app);
    auto windows = as_elements(app->attr("AXWindows"));
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ((*windows)[1], nullptr);
    EXPECT_EQ(as_element(app->attr("AXFocusedWindow")), (*windows)[0]) << "a ref is the same element";
    EXPECT_EQ(as_text((*windows)[0]->attr("AXTitle")), "T");
    EXPECT_EQ(as_element((*ax)->system_wide()->attr("AXFocusedApplication")), app);
    EXPECT_EQ((*ax)->application(3), nullptr);

    EXPECT_FALSE(FakeAx::from_json(std::string_view("{")));
    EXPECT_FALSE(
        FakeAx::from_json(std::string_view(R"({"applications": {"1": {"AXFocusedWindow": {"ref": "nope"}}}})")));
}

}  // namespace ax_test
