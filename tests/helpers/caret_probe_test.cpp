// caret-probe's one pass against fixture element trees.
#include "caret-probe/caret_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "base/unicode.hpp"
#include "platform/fake/ax_fake.hpp"

namespace caret_probe_test {

using nlohmann::json;

json field(const std::string& value, std::int64_t location, std::int64_t length, const char* role = "AXTextArea") {
    return {{"AXRole", role}, {"AXValue", value}, {"AXSelectedTextRange", {{"range", {location, length}}}}};
}

json front(const char* bundle = "org.example.editor") {
    return {{"pid", 7}, {"bundle_id", bundle}, {"name", "Editor"}};
}

json fixture(json focused, json frontmost = front()) {
    return {{"frontmost", frontmost}, {"applications", {{"7", {{"AXFocusedUIElement", focused}}}}}};
}

std::string probe(const json& fx) {
    auto ax = platform::ax::FakeAx::from_json(fx);
    EXPECT_TRUE(ax) << ax.error();
    return caret_probe::reply(**ax);
}

json reply_of(const json& fx) {
    const std::string line = probe(fx);
    EXPECT_TRUE(!line.empty() && line.back() == '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    return json::parse(line);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::int64_t units(const std::string& s) { return static_cast<std::int64_t>(caret_probe::to_utf16(s).size()); }

TEST(CaretProbeTest, EveryFailureReasonInTheOrderTheyAreTested) {
    const json ok_field = field("hello", 1, 0);
    struct Case {
        const char* name;
        json fx;
        const char* reason;
    };
    json untrusted = fixture(ok_field);
    untrusted["trusted"] = false;
    json no_app = fixture(ok_field);
    no_app["applications"] = json::object();
    const Case cases[] = {
        {"untrusted wins over everything", untrusted, "not-trusted"},
        {"no frontmost application", fixture(ok_field, nullptr), "no-frontmost"},
        {"our own application in front", fixture(ok_field, front("com.corvolin.app")), "self"},
        {"self is case-sensitive", fixture(ok_field, front("COM.CORVOLIN.APP")), "ok"},
        {"no application element", no_app, "no-focused-element"},
        {"focused element unreadable", fixture({{"unreadable", true}}), "no-focused-element"},
        {"no value", fixture({{"AXRole", "AXTextField"}, {"AXSelectedTextRange", {{"range", {0, 0}}}}}), "no-value"},
        {"a slider's number value", fixture({{"AXValue", 0.5}, {"AXSelectedTextRange", {{"range", {0, 0}}}}}),
         "no-value"},
        {"no selected range", fixture({{"AXValue", "text"}}), "no-caret"},
        {"range of another type", fixture({{"AXValue", "text"}, {"AXSelectedTextRange", "3"}}), "bad-range"},
        {"range that is a point", fixture({{"AXValue", "text"}, {"AXSelectedTextRange", {{"point", {1, 2}}}}}),
         "bad-range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json r = reply_of(c.fx);
        if (std::string(c.reason) == "ok") {
            EXPECT_EQ(r["ok"], true);
            continue;
        }
        EXPECT_EQ(r, (json{{"ok", false}, {"reason", c.reason}})) << "exactly two keys";
    }
    auto ax = platform::ax::FakeAx::from_json(untrusted);
    caret_probe::reply(**ax);
    EXPECT_EQ((*ax)->prompts(), 0) << "trust is tested without a prompt";
}

TEST(CaretProbeTest, SuccessReplyHasExactlySixKeys) {
    const std::string line = probe(fixture(field("Hello world", 6, 5, "AXTextField")));
    EXPECT_EQ(line,
              R"({"ok":true,"role":"AXTextField","before":"Hello ","selected":"world","after":"","truncated":false})"
              "\n");
    json no_role = field("abc", 1, 1);
    no_role.erase("AXRole");
    EXPECT_EQ(reply_of(fixture(no_role))["role"], "?");
    json number_role = field("abc", 1, 1);
    number_role["AXRole"] = 3;
    EXPECT_EQ(reply_of(fixture(number_role))["role"], "?");
}

TEST(CaretProbeTest, CutsAndClampsInCharacters) {
    const std::string a600 = repeat("a", 600), a601 = repeat("a", 601);
    const std::string x25k = repeat("x", 25000), b1000 = repeat("b", 1000);
    // A family emoji (ZWJ sequence, 8 UTF-16 units) and e + combining acute.
    const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467", e_acute = "e\u0301";
    struct Case {
        const char* name;
        std::string value;
        std::int64_t location, length;
        std::string before, selected, after;
        bool truncated;
    };
    const Case cases[] = {
        {"caret at the start", "hello", 0, 0, "", "", "hello", false},
        {"exactly 600 before", a600 + "|tail", 600, 0, a600, "", "|tail", false},
        {"601 before keeps the last 600", a601, 601, 0, a600, "", "", true},
        {"a 25,000 selection keeps 20,000", "ab" + x25k + "cd", 2, 25000, "ab", repeat("x", 20000), "cd", false},
        {"location past the end", b1000, 5000, 3, repeat("b", 600), "", "", true},
        {"location -1, length 0", b1000, -1, 0, "", "", repeat("b", 600), false},
        {"length past the end", "abcdef", 2, std::numeric_limits<std::int64_t>::max(), "ab", "cdef", "", false},
        {"negative length", "abcdef", 4, -3, "abcd", "", "ef", false},
        {"601 ZWJ emoji before", repeat(family, 601), units(repeat(family, 601)), 0, repeat(family, 600), "", "", true},
        {"600 ZWJ emoji before", repeat(family, 600), units(repeat(family, 600)), 0, repeat(family, 600), "", "",
         false},
        {"combining marks count once", repeat(e_acute, 700), units(repeat(e_acute, 650)), 0, repeat(e_acute, 600), "",
         repeat(e_acute, 50), true},
        {"a boundary inside a surrogate pair", "a\U0001F600b", 2, 1, "a\uFFFD", "\uFFFD", "b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json r = reply_of(fixture(field(c.value, c.location, c.length)));
        ASSERT_EQ(r.size(), 6u);
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["before"], c.before);
        EXPECT_EQ(r["selected"], c.selected);
        EXPECT_EQ(r["after"], c.after);
        EXPECT_EQ(r["truncated"], c.truncated);
    }
}

TEST(CaretProbeTest, Utf16RoundTripRepairsLoneSurrogates) {
    EXPECT_EQ(caret_probe::from_utf16(caret_probe::to_utf16("h\u00e9\U0001F600")), "h\u00e9\U0001F600");
    EXPECT_EQ(caret_probe::from_utf16(u"\xD83D"), "\uFFFD");
    EXPECT_EQ(caret_probe::from_utf16(u"\xDE00x"), "\uFFFDx");
    EXPECT_EQ(caret_probe::to_utf16("a\xff"), u"a\uFFFD");
}

}  // namespace caret_probe_test
