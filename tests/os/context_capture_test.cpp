// The context capture thread over a fixture accessibility tree, fake
// caret-probe, editor-probe and osascript programs.
#include "os/context.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "platform/backends.hpp"
#include "platform/fake/ax_fake.hpp"
#include "support/test_support.hpp"

namespace context_capture_test {

using context::AppContext;
using context::Frame;
using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempDir;
using V = std::vector<std::string>;

struct Published {
    std::uint64_t gen;
    AppContext ctx;
    workspace::WorkspaceHints hints;
    std::optional<caret::Caret> caret;
};

json window(double height = 600) {
    return {{"AXTitle", "notes.md"}, {"AXPosition", {{"point", {10, 20}}}}, {"AXSize", {{"size", {800, height}}}}};
}

json fixture(const char* bundle, const char* name, json win = window(), bool trusted = true) {
    return {{"trusted", trusted},
            {"frontmost", {{"pid", 9}, {"bundle_id", bundle}, {"name", name}}},
            {"applications", {{"9", {{"AXFocusedWindow", win}}}}}};
}

class ContextCaptureTest : public ::testing::Test {
protected:
    ContextCaptureTest()
        : dir_("context"),
          resources_(dir_ / "resources"),
          env_("CORVOLIN_RESOURCE_DIR", resources_.string()),
          path_("PATH", (dir_ / "path").string() + ":" + std::getenv("PATH")) {
        std::filesystem::create_directories(resources_ / "bin");
        std::filesystem::create_directories(dir_ / "path");
        script(resources_ / "bin" / "caret-probe", R"(printf '{"ok":true,"role":"AXTextArea","before":"Hi "}')");
        script(resources_ / "bin" / "editor-probe", "printf 'class Editor in editor.py'");
        osascript("echo https://example.com/page?token=secret#frag");
    }

    static void script(const std::filesystem::path& p, const std::string& body) {
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
    }
    // The fake osascript records its arguments, then runs `body`.
    void osascript(const std::string& body) {
        script(dir_ / "path" / "osascript",
               "printf '%s|' \"$@\" >> '" + (dir_ / "osascript.log").string() + "'\n" + body);
    }
    std::string osascript_calls() { return test_support::read_text(dir_ / "osascript.log"); }

    void run(const json& fx, std::uint64_t gen, bool with_caret) {
        auto ax = platform::ax::FakeAx::from_json(fx);
        ASSERT_TRUE(ax) << ax.error();
        platform::Backends<platform::ax::Ax>::Use use(**ax);
        context::capture(app_.app(), gen, with_caret);
    }
    static V masked(V lines) {
        static const std::regex ms("[0-9]+ms");
        for (auto& l : lines) l = std::regex_replace(l, ms, "Nms");
        return lines;
    }

    TempDir dir_;
    std::filesystem::path resources_;
    ScopedEnv env_, path_;
    framework::testing::HeadlessApp app_;
    diag::Capture capture_;
    std::mutex mu_;
    std::vector<Published> published_;
    std::uint64_t current_gen_ = 5;
    std::string profile_ = "other";
    decltype(context::PUBLISH_CAPTURE)::Use publish_{
        context::PUBLISH_CAPTURE,
        [this](framework::App&, std::uint64_t gen, const AppContext& ctx, const workspace::WorkspaceHints& hints,
               const std::optional<caret::Caret>& caret) {
            std::lock_guard lock(mu_);
            published_.push_back({gen, ctx, hints, caret});
            return gen == current_gen_;
        }};
    decltype(context::RESOLVE_PROFILE)::Use resolve_{context::RESOLVE_PROFILE,
                                                     [this](const AppContext&) { return profile_; }};
};

TEST_F(ContextCaptureTest, DictationInAnEditorReadsWindowAndCaret) {
    run(fixture("org.example.editor", "Editor"), 5, true);
    ASSERT_EQ(published_.size(), 1u);
    const auto& p = published_[0];
    EXPECT_EQ(p.gen, 5u);
    EXPECT_EQ(p.ctx, (AppContext{Frame{10, 20, 800, 600}, "org.example.editor", "Editor", "notes.md", ""}));
    EXPECT_EQ(p.hints, workspace::WorkspaceHints{}) << "profile is not prompt";
    ASSERT_TRUE(p.caret);
    EXPECT_EQ(p.caret->before, "Hi ");
    EXPECT_EQ(masked(capture_.out_lines()),
              (V{"[hotkey] context captured in Nms: 'Editor' (org.example.editor)",
                 "[caret] read in Nms: role=AXTextArea before=3ch selected=0ch after=0ch"}));
    EXPECT_EQ(osascript_calls(), "") << "no browser";
}

TEST_F(ContextCaptureTest, PromptProfileReadsWorkspaceHints) {
    profile_ = "prompt";
    run(fixture("code", "Code"), 5, true);
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].hints, (workspace::WorkspaceHints{{"editor.py"}, {"Editor"}}));
    EXPECT_EQ(masked(capture_.out_lines())[1], "[hotkey] workspace: 1 files, 1 symbols");
}

TEST_F(ContextCaptureTest, HandsFreeInABrowserLooksUpTheTabOnly) {
    profile_ = "prompt";
    run(fixture("google-chrome", "Google Chrome"), 5, false);
    ASSERT_EQ(published_.size(), 2u);
    EXPECT_FALSE(published_[0].caret);
    EXPECT_EQ(published_[0].hints, workspace::WorkspaceHints{});
    EXPECT_EQ(published_[0].ctx.tab_url, "");
    EXPECT_EQ(published_[1].ctx.tab_url, "https://example.com/page?token=secret#frag") << "the full address is kept";
    EXPECT_EQ(osascript_calls(), "-e|tell application \"Google Chrome\" to return URL of active tab of front window|");
    EXPECT_EQ(masked(capture_.out_lines()), (V{"[hotkey] context captured in Nms: 'Google Chrome' (google-chrome)",
                                               "[hotkey] context refined with tab URL after Nms"}));
}

TEST_F(ContextCaptureTest, AnswersThatAreNoAddressAreNotKept) {
    for (const char* answer : {"missing value", "file:///home/u/a.html", "", "HTTPS://upper.example"}) {
        SCOPED_TRACE(answer);
        published_.clear();
        osascript(std::string("echo '") + answer + "'");
        run(fixture("org.mozilla.firefox", "Safari"), 5, false);
        EXPECT_EQ(published_.size(), 1u);
    }
}

TEST_F(ContextCaptureTest, AStaleGenerationPublishesOnceAndLooksNothingUp) {
    current_gen_ = 6;
    run(fixture("com.brave.browser", "Brave"), 5, true);
    EXPECT_EQ(published_.size(), 1u) << "the attempt is refused";
    EXPECT_EQ(osascript_calls(), "");
}

TEST_F(ContextCaptureTest, FrameOnlyWithAPositiveSizeAndNothingWithoutTrust) {
    run(fixture("org.example.editor", "Editor", window(0)), 5, false);
    run(fixture("org.example.editor", "Editor", window(), false), 5, false);
    ASSERT_EQ(published_.size(), 2u);
    EXPECT_EQ(published_[0].ctx.frame, std::nullopt);
    EXPECT_EQ(published_[0].ctx.window_title, "notes.md");
    EXPECT_EQ(published_[1].ctx, (AppContext{std::nullopt, "org.example.editor", "Editor", "", ""}));
}

TEST_F(ContextCaptureTest, NoFrontmostApplicationPublishesTheEmptyContext) {
    run(json{{"frontmost", nullptr}}, 5, false);
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].ctx, AppContext{});
    EXPECT_EQ(capture_.err_lines(), V{"[context] no frontmost application \u2014 leaving context empty"});
}

TEST_F(ContextCaptureTest, RunsOnAThreadOfItsOwn) {
    auto ax = platform::ax::FakeAx::from_json(fixture("org.example.editor", "Editor"));
    platform::Backends<platform::ax::Ax>::Use use(**ax);
    context::start_context_capture(app_.app(), 5, true);
    workers::wait_all();
    std::lock_guard lock(mu_);
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_TRUE(published_[0].caret);
}

TEST(ContextTest, BrowserTable) {
    struct Case {
        const char* bundle;
        const char* name;
        std::optional<std::string> app;
    };
    const Case cases[] = {
        {"com.google.Chrome", "", "Google Chrome"},
        {"", "Google Chrome Beta", "Google Chrome"},
        {"com.brave.Browser", "", "Brave Browser"},
        {"com.microsoft.edgemac", "", "Microsoft Edge"},
        {"", "Vivaldi", "Vivaldi"},
        {"", "Opera GX", "Opera"},
        {"", "Copera Notes", "Opera"},
        {"company.thebrowser.Browser", "Browser", "Arc"},
        {"", "Arc", "Arc"},
        {"", "arc welder", std::nullopt},
        {"", "gedit", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + "/" + c.name);
        auto s = context::browser_script(c.bundle, c.name);
        if (!c.app) {
            EXPECT_EQ(s, std::nullopt);
            continue;
        }
        EXPECT_EQ(s, "tell application \"" + *c.app + "\" to return URL of active tab of front window");
    }
    EXPECT_EQ(context::browser_script("com.apple.Safari", ""),
              "tell application \"Safari\" to return URL of front document");
    EXPECT_EQ(context::browser_script("", "Safari"), "tell application \"Safari\" to return URL of front document");
}

TEST(ContextTest, RecordsAndLoggableAddress) {
    EXPECT_EQ(AppContext{}.describe(), "unknown app");
    AppContext c{std::nullopt, "b", "Notes", "", ""};
    EXPECT_EQ(c.describe(), "Notes");
    EXPECT_EQ(context::loggable_url("https://x.example/a/b?code=1#t"), "https://x.example/a/b");
    EXPECT_EQ(context::loggable_url("https://x.example/#frag?x"), "https://x.example/");
    EXPECT_EQ(context::loggable_url("https://x.example/p"), "https://x.example/p");
    caret::Caret big{"AXTextArea", "", std::string(20000, 's'), "", false};
    auto copy = big.clone();
    copy.selected[0] = 't';
    EXPECT_EQ(big.selected.size(), 20000u);
    EXPECT_EQ(big.selected[0], 's');
}

TEST(ContextTest, OsascriptIsGivenUpOnAfterTwoSeconds) {
    TempDir dir("osascript");
    ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
    {
        const auto p = dir / "osascript";
        std::ofstream(p) << "#!/bin/sh\nexec sleep 30\n";
        ::chmod(p.c_str(), 0755);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(context::osascript("-e", "x"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ScopedEnv none("PATH", dir.string() + "/nothing-here");
    EXPECT_EQ(context::osascript("-e", "x"), "") << "absent: the empty answer";
}

}  // namespace context_capture_test
