// File names and symbols mined from the focused window's text.
#include "vocab/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"

namespace {

using V = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(WorkspaceHints, FromWindowText) {
    struct Case {
        std::string text;
        V files;
        V symbols;
    };
    std::string many;
    for (int i = 0; i < 50; ++i) many += "file" + std::to_string(i) + ".ts ";
    V first40;
    for (int i = 0; i < 40; ++i) first40.push_back("file" + std::to_string(i) + ".ts");
    const Case cases[] = {
        {"import { UserCard } from './components/UserCard.tsx';", {"UserCard.tsx"}, {}},
        {"export const handleClick = () => {}", {}, {"handleClick"}},
        {"export default class Foo", {}, {"default", "Foo"}},
        {"let x = 1\nfn 2fast", {}, {}},
        {"README.MD readme.md docs/readme.md", {"README.MD"}, {}},
        {".env config. notes.txt a/b\\c.py", {}, {}},
        {std::string(62, 'a') + ".ts", {}, {}},
        {std::string(61, 'a') + ".ts", {std::string(61, 'a') + ".ts"}, {}},
        {many, first40, {}},
        {"struct $state; def _run(): class Cls: class cls", {}, {"$state", "_run", "Cls"}},
        {"   \n\t", {}, {}},
    };
    for (const auto& c : cases) {
        auto h = workspace::from_text(c.text);
        EXPECT_EQ(h.files, c.files) << c.text;
        EXPECT_EQ(h.symbols, c.symbols) << c.text;
    }
}

TEST(WorkspaceHints, PromptBlock) {
    const std::string header =
        "\n\nWORKSPACE CONTEXT (from the user's open IDE). When the speaker refers to a file or code symbol, tag it "
        "using EXACTLY one of these names when it matches (@file for files, backticks for symbols); otherwise infer.";
    EXPECT_EQ(header.size(), 212u);
    EXPECT_EQ(workspace::WorkspaceHints{}.prompt_block(), header);
    EXPECT_EQ((workspace::WorkspaceHints{{"a.ts", "b.py"}, {}}.prompt_block()), header + "\nOpen/known files: a.ts, b.py");
    EXPECT_EQ((workspace::WorkspaceHints{{"a.ts"}, {"Foo", "bar"}}.prompt_block()),
              header + "\nOpen/known files: a.ts\nKnown symbols: Foo, bar");
    EXPECT_EQ(workspace::dedupe_cap({"A", "a", "b", "B", "c"}, 2), (V{"A", "b"}));
}

TEST(WorkspaceHints, ReadsTheProbe) {
    test_support::TempDir dir("workspace");
    test_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
    test_support::ScopedEnv home("HOME", (dir / "home").string());
    test_support::ScopedEnv res("CORVOLIN_RESOURCE_DIR", (dir / "res").string());
    framework::testing::HeadlessApp app;
    diag::Capture cap;
    EXPECT_EQ(workspace::read(app.app()), workspace::WorkspaceHints{}) << "no probe";

    fs::create_directories(dir / "res" / "bin");
    const fs::path probe = dir / "res" / "bin" / "editor-probe";
    std::ofstream(probe) << "#!/bin/sh\nprintf 'editor-probe: trusted=true app=Code\\r\\n\\n  \\n'"
                            " >&2\nprintf 'open src/main.rs\\n\\nfn start() {}\\n'\n";
    fs::permissions(probe, fs::perms::owner_all);
    EXPECT_EQ(workspace::read(app.app()), (workspace::WorkspaceHints{{"main.rs"}, {"start"}}));
    EXPECT_EQ(cap.all_lines(), V{"out: [workspace] editor-probe: trusted=true app=Code"});
}

}  // namespace
