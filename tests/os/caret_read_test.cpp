// Reading the caret through a caret-probe program, and the paste check.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "store/metrics.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "os/caret.hpp"
#include "support/test_support.hpp"

namespace caret_read_test {

using caret::Caret;
using caret::Verification;
using test_support::ScopedEnv;
using test_support::TempDir;
using V = std::vector<std::string>;

class CaretReadTest : public ::testing::Test {
protected:
    CaretReadTest() : resources_("caret"), env_("CORVOLIN_RESOURCE_DIR", resources_.string()) {
        std::filesystem::create_directories(resources_ / "bin");
    }

    // bin/caret-probe as a shell script with `body`.
    void probe(const std::string& body) {
        const auto path = resources_ / "bin" / "caret-probe";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    std::optional<Caret> read() { return caret::read(app_.app()); }

    // The lines with the milliseconds replaced by N.
    static V masked(V lines) {
        static const std::regex ms("[0-9]+ms");
        for (auto& l : lines) l = std::regex_replace(l, ms, "Nms");
        return lines;
    }

    TempDir resources_;
    ScopedEnv env_;
    framework::testing::HeadlessApp app_;
    diag::Capture capture_;
};

TEST_F(CaretReadTest, NoProgramMeansNoCaretAndNoLine) {
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(capture_.all_lines().empty());
}

TEST_F(CaretReadTest, RepliesAndTheirLines) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<Caret> caret;
        V lines;
    };
    const Case cases[] = {
        {"a caret",
         R"(printf '{"ok":true,"role":"AXTextArea","before":"h\u00e9 ","selected":"x","after":"yz","truncated":true,"extra":1}\n  ')",
         Caret{"AXTextArea", "h\u00e9 ", "x", "yz", true},
         {"out: [caret] read in Nms: role=AXTextArea before=3ch selected=1ch after=2ch"}},
        {"only ok",
         R"(printf '{"ok":true}')",
         Caret{},
         {"out: [caret] read in Nms: role= before=0ch selected=0ch after=0ch"}},
        {"refused as self",
         R"(printf '{"ok":false,"reason":"self"}\n')",
         std::nullopt,
         {"out: [caret] no context (self) in Nms"}},
        {"refused without reason", R"(printf '{"ok":false}')", std::nullopt, {"out: [caret] no context () in Nms"}},
        {"no ok",
         R"(printf '{"reason":"x"}')",
         std::nullopt,
         {"err: [caret] unparseable helper output: missing field `ok`"}},
        {"empty output", "exit 3", std::nullopt, {"err: [caret] unparseable helper output: "}},
        {"not UTF-8", R"(printf '{"ok":true,"role":"\377"}')", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.clear();
        probe(c.script);
        EXPECT_EQ(read(), c.caret);
        auto lines = masked(capture_.all_lines());
        if (std::string(c.name) == "empty output") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with(c.lines[0])) << lines[0];
        } else {
            EXPECT_EQ(lines, c.lines);
        }
    }
}

TEST_F(CaretReadTest, DuplicateKeysAndWrongTypesDoNotParse) {
    for (const char* reply : {R"({"ok":true,"ok":true})", R"({"ok":true,"truncated":"yes"})", R"({"ok":true} {})"}) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(caret::parse_response(reply));
        capture_.clear();
        probe(std::string("printf '%s' '") + reply + "'");
        EXPECT_EQ(read(), std::nullopt);
        ASSERT_EQ(capture_.err_lines().size(), 1u);
        EXPECT_TRUE(capture_.err_lines()[0].starts_with("[caret] unparseable helper output: "));
    }
}

TEST_F(CaretReadTest, AHelperThatHangsIsKilledAndReapedAtTheDeadline) {
    const auto pidfile = resources_ / "pid";
    probe("echo $$ > '" + pidfile.string() + "'\nexec sleep 10");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read(), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(capture_.out_lines(), V{"[caret] helper timed out after 400ms \u2014 no caret context"});
    const std::string pid = test_support::read_text(pidfile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
}

TEST_F(CaretReadTest, AReplyLargerThanAPipeStillArrives) {
    // 20,000 characters of three bytes each, escaped by the JSON writer to six.
    std::string selected;
    for (int i = 0; i < 20000; ++i) selected += "\\u00e9";
    probe("cat <<'EOF'\n{\"ok\":true,\"selected\":\"" + selected + "\"}\nEOF");
    auto c = read();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->selected.size(), 40000u);
}

TEST(CaretVerifyTest, VerdictTable) {
    struct Case {
        const char* name;
        std::string delivered;
        std::optional<Caret> field;
        Verification verdict;
    };
    const Caret shown{"AXTextArea", "Dear team, the Quarterly   Report is ready", "", " for review.", false};
    const Case cases[] = {
        {"one 7-character word", "Meeting", shown, Verification::Skipped},
        {"three short words of 10 characters", "ab cd efgh", Caret{"", "xx ab cd efgh", "", "", false},
         Verification::Verified},
        {"case and runs of white space", "the  QUARTERLY\tREPORT is ready", shown, Verification::Verified},
        {"another word in the last six", "the quarterly summary is ready", shown, Verification::NotFound},
        {"only the last six words count", "lost beginning words here: team, the Quarterly Report is ready", shown,
         Verification::Verified},
        {"unreadable field", "a long enough text", std::nullopt, Verification::Skipped},
        {"blank field", "a long enough text", Caret{"", "  ", "\n", "", false}, Verification::Skipped},
        // A capital sigma lower-cases to final "ς" at the end of the tail but to
        // "σ" in the field, where the text after the caret follows it.
        {"capital sigma ending the tail", "ΣΤΗ ΜΕΓΑΛΗ ΟΔΟΣ", Caret{"", "ΣΤΗ ΜΕΓΑΛΗ ΟΔΟΣ", "", "Α", false},
         Verification::Verified},
        {"final sigma against a capital one", "στη μεγαλη οδος", Caret{"", "ΣΤΗ ΜΕΓΑΛΗ ΟΔΟΣΑ", "", "", false},
         Verification::Verified},
        {"another Greek word", "ΣΤΗ ΜΕΓΑΛΗ ΟΔΟΣ", Caret{"", "ΣΤΗ ΜΙΚΡΗ ΟΔΟΣ", "", "", false}, Verification::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caret::judge(c.delivered, c.field), c.verdict);
    }
    EXPECT_EQ(caret::tail_words("  one two three four five six seven  "), "two three four five six seven");
}

TEST_F(CaretReadTest, PasteCheckWaitsReadsLogsAndRecords) {
    clk::TestClock clock;
    clk::Use use(clock);
    probe(R"(printf '{"ok":true,"before":"we shipped the new release today"}')");
    caret::verify_paste(app_.app(), "We shipped the new release today");
    EXPECT_EQ(capture_.out_lines().back(), "[paste] verification: Verified");
    ASSERT_EQ(clock.sleeps().size(), 1u);
    EXPECT_EQ(clock.sleeps()[0], std::chrono::milliseconds(250));

    capture_.clear();
    caret::verify_paste(app_.app(), "short");
    EXPECT_EQ(capture_.out_lines(), V{"[paste] verification: Skipped"});
    EXPECT_EQ(clock.sleeps().size(), 1u) << "too short: no wait and no reading";
}

}  // namespace caret_read_test
