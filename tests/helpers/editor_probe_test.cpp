// editor-probe's one run against fixture element trees.
#include "editor-probe/editor_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "base/unicode.hpp"
#include "platform/fake/ax_fake.hpp"

namespace editor_probe_test {

using nlohmann::json;

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

json text(const char* role, const std::string& value) { return {{"AXRole", role}, {"AXValue", value}}; }

json with_app(json app) {
    return {{"frontmost", {{"pid", 3}, {"bundle_id", "code"}, {"name", "Code"}}}, {"applications", {{"3", app}}}};
}

json window(json children) { return {{"AXRole", "AXWindow"}, {"AXChildren", children}}; }

editor_probe::Output run(const json& fx) {
    auto ax = platform::ax::FakeAx::from_json(fx);
    EXPECT_TRUE(ax) << ax.error();
    return editor_probe::run(**ax);
}

TEST(EditorProbeTest, UntrustedPrintsTheRefusalOnly) {
    json fx = with_app({{"AXTitle", "Code"}});
    fx["trusted"] = false;
    auto ax = platform::ax::FakeAx::from_json(fx);
    const auto o = editor_probe::run(**ax);
    EXPECT_EQ(o.err, "editor-probe: NOT trusted for Accessibility \u2014 grant it in System Settings\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ((*ax)->prompts(), 1) << "the trust check asks with a prompt";
}

TEST(EditorProbeTest, NoFocusedApplicationStillSummarises) {
    const auto o = run({{"frontmost", nullptr}});
    EXPECT_EQ(o.err,
              "editor-probe: no focused application\n"
              "editor-probe: trusted=true app=? nodes=0 textAreas=0 chars=0\n");
    EXPECT_EQ(o.out, "");
}

TEST(EditorProbeTest, CollectsLongTextsOfTheThreeRolesInWalkOrder) {
    const std::string e_acute = "e\u0301";
    const std::string long1 = "The first paragraph of the file, long enough.";
    const std::string long2 = "A label that is well over the short limit";
    const auto o = run(with_app(
        {{"AXTitle", "Code"},
         {"AXFocusedWindow", window({text("AXStaticText", "Short label"),        // skipped: short
                                     text("AXStaticText", repeat(e_acute, 24)),  // 24 clusters: skipped
                                     text("AXTextField", repeat(e_acute, 25)),   // 25: kept
                                     text("AXButton", "A very long button title that is not text"),  // other role
                                     {{"AXRole", "AXGroup"}, {"AXChildren", {text("AXTextArea", long1), nullptr}}},
                                     text("AXStaticText", long2),
                                     {{"AXRole", "AXTextArea"}, {"AXValue", 12345}}})}}));
    EXPECT_EQ(o.out, repeat(e_acute, 25) + "\n\n" + long1 + "\n\n" + long2 + "\n\n");
    EXPECT_EQ(o.err, "editor-probe: trusted=true app=Code nodes=9 textAreas=3 chars=" +
                         std::to_string(25 + 2 + long1.size() + 2 + long2.size() + 2) + "\n");
}

TEST(EditorProbeTest, WithoutAFocusedWindowTheFirstWindowIsWalked) {
    const std::string t1 = repeat("first window text ", 3), t2 = repeat("second window text ", 3);
    const auto o = run(with_app({{"AXWindows", {window({text("AXTextArea", t1)}), window({text("AXTextArea", t2)})}}}));
    EXPECT_EQ(o.out, t1 + "\n\n");
    EXPECT_NE(o.err.find("app=? nodes=2 textAreas=1"), std::string::npos) << o.err;
}

TEST(EditorProbeTest, PrintsTheFirst16000CharactersAndCountsAll) {
    const std::string big = repeat("\u00e9", 20000);
    const auto o = run(with_app(
        {{"AXTitle", "Code"}, {"AXFocusedWindow", window({text("AXTextArea", big), text("AXTextArea", big)})}}));
    EXPECT_EQ(unicode::grapheme_count(o.out), 16000u);
    EXPECT_EQ(o.out, repeat("\u00e9", 16000));
    EXPECT_EQ(o.err, "editor-probe: trusted=true app=Code nodes=2 textAreas=1 chars=20002\n")
        << "the second text area is not visited once 16000 are held; chars is the uncut count";
}

TEST(EditorProbeTest, DepthAndNodeLimits) {
    const std::string line = "this text is longer than twenty-four";
    // A chain with a text at depth 45 (kept) and one at depth 46 (not visited).
    json deepest = {{"AXRole", "AXGroup"}, {"AXChildren", {text("AXTextArea", "deep 46 " + line)}}};
    json node = {{"AXRole", "AXTextArea"}, {"AXValue", "deep 45 " + line}, {"AXChildren", {deepest["AXChildren"][0]}}};
    for (int depth = 44; depth >= 1; --depth) node = {{"AXRole", "AXGroup"}, {"AXChildren", {node}}};
    auto o = run(with_app({{"AXFocusedWindow", window({node})}}));
    EXPECT_EQ(o.out, "deep 45 " + line + "\n\n");
    EXPECT_NE(o.err.find("nodes=46 textAreas=1"), std::string::npos) << o.err;

    json many = json::array();
    for (int i = 0; i < 5000; ++i) many.push_back(text("AXStaticText", "short"));
    o = run(with_app({{"AXFocusedWindow", window(many)}}));
    EXPECT_NE(o.err.find("nodes=4000 textAreas=0 chars=0"), std::string::npos) << o.err;
}

}  // namespace editor_probe_test
