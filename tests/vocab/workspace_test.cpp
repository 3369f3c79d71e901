// Workspace hints: extraction from window text, the prompt block, and
// running the editor-probe program.
#include "vocab/workspace.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"

namespace workspace_test {

using V = std::vector<std::string>;
using workspace::WorkspaceHints;

TEST(WorkspaceHintsTest, ExtractionTable) {
    struct Case {
        const char* text;
        V files, symbols;
    };
    const Case cases[] = {
        {"import { UserCard } from './components/UserCard.tsx';", {"UserCard.tsx"}, {}},
        {"export const handleClick = () => {}", {}, {"handleClick"}},
        {"export default class Foo", {}, {"default", "Foo"}},
        {"let x = 1", {}, {}},
        {"fn 2fast", {}, {}},
        {"README.MD readme.md docs/readme.md", {"README.MD"}, {}},
        {".env config. notes.txt", {}, {}},
        {"a/b\\c.py", {}, {}},
        {"../src/main.rs: fn main_loop() {}", {"main.rs"}, {"main_loop"}},
        {"struct $state; def __init__", {}, {"$state", "__init__"}},
        {"   \n\t ", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto h = workspace::extract(c.text);
        EXPECT_EQ(h.files, c.files);
        EXPECT_EQ(h.symbols, c.symbols);
    }
    const std::string long_name = std::string(62, 'a') + ".ts";  // 65 bytes
    EXPECT_EQ(workspace::extract(long_name + " " + long_name.substr(1)).files, V{long_name.substr(1)});
}

TEST(WorkspaceHintsTest, CapsAndDedupe) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "file" + std::to_string(i) + ".py ";
    for (int i = 0; i < 90; ++i) text += "let sym" + std::to_string(i) + " ";
    const auto h = workspace::extract(text);
    ASSERT_EQ(h.files.size(), 40u);
    EXPECT_EQ(h.files.back(), "file39.py");
    ASSERT_EQ(h.symbols.size(), 80u);
    EXPECT_EQ(workspace::dedupe_cap({"A", "b", "a", "B", "c"}, 2), (V{"A", "b"}));
    EXPECT_EQ(workspace::dedupe_cap({"\u00c9t\u00e9", "\u00e9t\u00e9"}, 5), V{"\u00c9t\u00e9"});
}

TEST(WorkspaceHintsTest, PromptBlock) {
    const std::string header = WorkspaceHints{}.prompt_block();
    EXPECT_EQ(header.size(), 212u);
    EXPECT_TRUE(header.starts_with("\n\nWORKSPACE CONTEXT (from the user's open IDE)."));
    EXPECT_EQ((WorkspaceHints{{"a.ts", "b.py"}, {"Foo"}}).prompt_block(),
              header + "\nOpen/known files: a.ts, b.py\nKnown symbols: Foo");
    EXPECT_EQ((WorkspaceHints{{}, {"Foo", "bar"}}).prompt_block(), header + "\nKnown symbols: Foo, bar");
}

class WorkspaceReadTest : public ::testing::Test {
protected:
    WorkspaceReadTest() : resources_("workspace"), env_("CORVOLIN_RESOURCE_DIR", resources_.string()) {
        std::filesystem::create_directories(resources_ / "bin");
    }
    void probe(const std::string& body) {
        const auto path = resources_ / "bin" / "editor-probe";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    test_support::TempDir resources_;
    test_support::ScopedEnv env_;
    framework::testing::HeadlessApp app_;
    diag::Capture capture_;
};

TEST_F(WorkspaceReadTest, RelaysDiagnosticsAndExtracts) {
    probe(
        "printf 'editor-probe: trusted=true app=Code nodes=3 textAreas=1 chars=40\\r\\n\\n  \\n' >&2\n"
        "printf 'class Widget in widget.tsx\\n\\n'");
    EXPECT_EQ(workspace::read(app_.app()), (WorkspaceHints{{"widget.tsx"}, {"Widget"}}));
    EXPECT_EQ(capture_.all_lines(),
              V{"out: [workspace] editor-probe: trusted=true app=Code nodes=3 textAreas=1 chars=40"});
}

TEST_F(WorkspaceReadTest, MissingProgramOrBlankOutputGiveNoHints) {
    EXPECT_EQ(workspace::read(app_.app()), WorkspaceHints{});
    probe("printf '   '");
    EXPECT_EQ(workspace::read(app_.app()), WorkspaceHints{});
    EXPECT_TRUE(capture_.all_lines().empty());
}

TEST_F(WorkspaceReadTest, BothStreamsLargerThanAPipeAreDrained) {
    // 200 KB on each stream: reading one after the other would deadlock.
    probe(
        "i=0; while [ $i -lt 2000 ]; do echo 'class Big $i padding padding padding padding padding padding "
        "padding padding padding padding'; echo 'note $i padding padding padding padding padding padding padding "
        "padding padding padding' >&2; i=$((i+1)); done");
    const auto h = workspace::read(app_.app());
    EXPECT_EQ(h.symbols, V{"Big"});
    EXPECT_EQ(capture_.out_lines().size(), 2000u);
}

TEST_F(WorkspaceReadTest, AHungProbeIsGivenUpOn) {
    const auto pidfile = resources_ / "pid";
    probe("echo $$ > '" + pidfile.string() + "'\necho 'class Partial' \nexec sleep 30");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(workspace::read(app_.app()), WorkspaceHints{});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(capture_.err_lines(),
              V{"[workspace] editor-probe gave no answer within 2000ms \u2014 no workspace hints"});
    const std::string pid = test_support::read_text(pidfile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
}

TEST_F(WorkspaceReadTest, AProgramThatCannotStartIsReported) {
    const auto path = resources_ / "bin" / "editor-probe";
    std::ofstream(path) << "not a program";
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(workspace::read(app_.app()), WorkspaceHints{});
    ASSERT_EQ(capture_.err_lines().size(), 1u);
    EXPECT_TRUE(capture_.err_lines()[0].starts_with("[workspace] editor-probe failed to run: "))
        << capture_.err_lines()[0];
}

}  // namespace workspace_test
