// The code-signature verdict: the report parser, the classification of
// recorded reports, the probe against a stand-in signing tool, and the
// verdict computed once however many readers arrive together.
#include "os/codesign.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace codesign_test {

using codesign::Stable;
using codesign::Unstable;
namespace fs = std::filesystem;

TEST(CodesignTest, ParseTakesTheFirstLineBeginningWithTheKey) {
    const std::string report =
        "Executable=/Applications/Corvolin.app/Contents/MacOS/corvolin\r\n"
        "  Identifier=com.corvolin.app  \r\n"
        "TeamIdentifier=ABCDE12345\n"
        "Identifier=second\n"
        "Signature=\n";
    EXPECT_EQ(codesign::parse(report, "Identifier="), "com.corvolin.app");
    EXPECT_EQ(codesign::parse(report, "TeamIdentifier="), "ABCDE12345");
    EXPECT_EQ(codesign::parse(report, "Signature="), "");
    EXPECT_EQ(codesign::parse(report, "Format="), std::nullopt);
    // A TeamIdentifier line does not begin with "Identifier=".
    EXPECT_EQ(codesign::parse("TeamIdentifier=T1\n", "Identifier="), std::nullopt);
    EXPECT_EQ(codesign::parse("", "Identifier="), std::nullopt);
}

TEST(CodesignTest, ReportsAreClassified) {
    const std::string adhoc_reason =
        "this build is ad-hoc signed (no Apple identity), so macOS treats every rebuild as a different app";
    struct Case {
        const char* name;
        std::string report;
        codesign::Stability want;
    };
    const std::vector<Case> cases = {
        {"developer identity",
         "Identifier=com.corvolin.app\nFormat=app bundle\nAuthority=Developer ID\nTeamIdentifier=ABCDE12345\n",
         Stable{"com.corvolin.app", "ABCDE12345"}},
        {"team without identifier", "TeamIdentifier=ABCDE12345\n", Stable{"", "ABCDE12345"}},
        {"ad hoc with a team", "Identifier=x\nSignature=adhoc\nTeamIdentifier=ABCDE12345\n", Unstable{adhoc_reason}},
        {"flags line says adhoc",
         "Identifier=x\nCodeDirectory v=20400 size=1 flags=0x2(adhoc) "
         "hashes=1\nSignature=size=9000\nTeamIdentifier=T\n",
         Unstable{adhoc_reason}},
        {"team not set", "Identifier=x\nTeamIdentifier=not set\n",
         Unstable{"this build has no Team ID in its signature"}},
        {"empty team", "Identifier=x\nTeamIdentifier=\n", Unstable{"this build has no Team ID in its signature"}},
        {"no team line", "Identifier=x\n", Unstable{"this build has no Team ID in its signature"}},
        {"not signed wins", "/x/corvolin: code object is not signed at all\nSignature=adhoc\nTeamIdentifier=T\n",
         Unstable{"this build is not code-signed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(codesign::classify(c.report), c.want) << c.name;
}

TEST(CodesignTest, TheStartUpLineDescribesTheVerdict) {
    EXPECT_EQ(codesign::describe(Stable{"com.corvolin.app", "ABCDE12345"}),
              "signed: com.corvolin.app (team ABCDE12345)");
    EXPECT_EQ(codesign::describe(Unstable{"this build is not code-signed"}), "unsigned: this build is not code-signed");
}

class CodesignProbeTest : public ::testing::Test {
protected:
    // A stand-in signing tool: records each run (its arguments) and reports
    // `stderr_text` on standard error and `stdout_text` on standard output.
    fs::path tool(const std::string& stderr_text, const std::string& stdout_text = "") {
        const fs::path path = dir_ / "codesign";
        std::ofstream(dir_ / "err.txt") << stderr_text;
        std::ofstream(dir_ / "out.txt") << stdout_text;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (dir_ / "runs").string() << "'\necho >> '"
                            << (dir_ / "runs").string() << "'\ncat '" << (dir_ / "err.txt").string() << "' >&2\ncat '"
                            << (dir_ / "out.txt").string() << "'\nexit 1\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::vector<std::string> runs() {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "runs");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    test_support::TempDir dir_{"codesign"};
};

TEST_F(CodesignProbeTest, TheToolReportsOnTheRunningExecutable) {
    // The report arrives on standard error; the exit status is not looked at.
    auto verdict = codesign::probe(tool("Identifier=com.corvolin.app\n", "TeamIdentifier=ABCDE12345\n").string());
    EXPECT_EQ(verdict, (codesign::Stability{Stable{"com.corvolin.app", "ABCDE12345"}}));
    const auto exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(runs(), std::vector<std::string>{"-dv|--verbose=2|" + exe + "|"});

    // Invalid UTF-8 in the report is replaced, not a reason to give up.
    EXPECT_EQ(codesign::probe(tool("Identifier=a\xff\nTeamIdentifier=T\n").string()),
              (codesign::Stability{Stable{"a\xEF\xBF\xBD", "T"}}));
}

TEST_F(CodesignProbeTest, AMissingToolIsTheVerdict) {
    auto verdict = codesign::probe((dir_ / "no-codesign").string());
    EXPECT_EQ(verdict,
              (codesign::Stability{Unstable{"couldn't run codesign (No such file or directory (os error 2))"}}));
    // This system has no signing tool at the standard place.
    if (!fs::exists(codesign::TOOL)) {
        EXPECT_EQ(codesign::describe(codesign::probe()),
                  "unsigned: couldn't run codesign (No such file or directory (os error 2))");
    }
}

TEST_F(CodesignProbeTest, RacingFirstReadersRunTheToolOnce) {
    // The tool takes a moment, so the readers meet while it runs.
    const auto path = dir_ / "slow-codesign";
    std::ofstream(path) << "#!/bin/sh\necho run >> '" << (dir_ / "runs").string()
                        << "'\nsleep 0.3\necho TeamIdentifier=T >&2\n";
    fs::permissions(path, fs::perms::owner_all);
    codesign::Cell cell(path.string());
    std::vector<std::future<codesign::Stability>> readers;
    for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, [&] { return cell.get(); }));
    for (auto& r : readers) EXPECT_EQ(r.get(), (codesign::Stability{Stable{"", "T"}}));
    EXPECT_EQ(cell.get(), (codesign::Stability{Stable{"", "T"}}));
    EXPECT_EQ(runs(), std::vector<std::string>{"run"});
}

}  // namespace codesign_test
