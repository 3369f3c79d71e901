// Reading a real GTK 3 window through the accessibility bus: an X server, a
// private D-Bus session and the AT-SPI bus of the test's own, our small
// window with a text view and a password entry, and the real caret-probe and
// editor-probe programs.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "base/unicode.hpp"
#include "framework/headless/headless.hpp"
#include "os/context.hpp"
#include "platform/permissions.hpp"
#include "platform/process.hpp"
#include "platform/workspace.hpp"
#include "platform/xvfb.hpp"
#include "support/child_lines.hpp"
#include "support/test_support.hpp"

// The window program exists only in builds with the GTK backend.
#ifdef CORVOLIN_TEXT_WINDOW
namespace screen_reading_gui_test {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempDir;

// A child the fixture started, ended and reaped when the fixture goes.
struct Started {
    platform::process::Child child;
    std::string buffer;
    bool running = false;
    std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
        return platform::process::read_line(child.out_fd, buffer, timeout);
    }
    // Lines until one starts with `prefix`.
    std::optional<std::string> until(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
        return test_support::line_with(child.out_fd, buffer, prefix, timeout);
    }
    void stop() {
        if (!running) return;
        platform::process::signal(child, SIGTERM);
        platform::process::wait(child);
        running = false;
    }
    ~Started() { stop(); }
};

const std::string TEXT = "Notes \U0001F600 alpha beta gamma, and a longer line that is well past the short limit";
const std::string SECRET = "hunter2-secret";

class ScreenReadingGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.ok()) GTEST_SKIP() << "Xvfb could not be started";
        env_.emplace_back("AT_SPI_BUS_ADDRESS", std::nullopt);
        env_.emplace_back("NO_AT_BRIDGE", "0");
        env_.emplace_back("GTK_MODULES", std::nullopt);
        env_.emplace_back("XDG_RUNTIME_DIR", dir_.string());
        env_.emplace_back("CORVOLIN_RESOURCE_DIR", std::string(CORVOLIN_BINARY_DIR) + "/resources");
        auto bus = platform::process::start({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                             "--address=unix:path=" + (dir_ / "bus").string()},
                                            false);
        ASSERT_TRUE(bus) << bus.error();
        bus_.child = *bus;
        bus_.running = true;
        auto address = bus_.line();
        ASSERT_TRUE(address) << "the session bus gave no address";
        env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", *address);
        // The session bus starts the accessibility bus launcher (at-spi2-core)
        // on the first request for its address, and takes it down with it.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!platform::permissions::accessibility_trusted() && std::chrono::steady_clock::now() < until)
            ::usleep(50'000);
        ASSERT_TRUE(platform::permissions::accessibility_trusted()) << "no accessibility bus";

        auto window = platform::process::start({CORVOLIN_TEXT_WINDOW, TEXT, SECRET}, false);
        ASSERT_TRUE(window) << window.error();
        window_.child = *window;
        window_.running = true;
        auto mapped = window_.until("MAPPED ");
        ASSERT_TRUE(mapped) << "the window did not map";
        xid_ = mapped->substr(7, mapped->find(' ', 7) - 7);
        // No window manager: the input focus says which window is in front.
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid_).c_str()), 0);
        ASSERT_TRUE(window_.until("READY ")) << "the window never had the focus";
    }

    void TearDown() override {
        window_.stop();
        bus_.stop();
    }

    platform::process::Output probe(const char* name) {
        auto ran = platform::process::run({std::string(CORVOLIN_BINARY_DIR) + "/resources/bin/" + name}, [] {
            platform::process::Options o;
            o.deadline = 20s;
            return o;
        }());
        EXPECT_TRUE(ran) << ran.error();
        EXPECT_FALSE(ran->timed_out);
        EXPECT_EQ(ran->status, 0);
        return *ran;
    }

    // Selects the fifth to eighth characters after the emoji ("beta").
    void select_beta() {
        std::string keys = "xdotool key --clearmodifiers ctrl+Home";
        for (int i = 0; i < 14; ++i) keys += " Right";
        for (int i = 0; i < 4; ++i) keys += " shift+Right";
        ASSERT_EQ(std::system(keys.c_str()), 0);
        ASSERT_TRUE(window_.until("SEL 14 18")) << "the selection did not arrive";
    }

    xtest::Xvfb x_;
    TempDir dir_{"screen"};
    std::deque<ScopedEnv> env_;
    Started bus_, window_;
    std::string xid_;
};

TEST_F(ScreenReadingGuiTest, CaretProbeReadsTheTextAroundASelection) {
    select_beta();
    const auto out = probe("caret-probe");
    EXPECT_EQ(out.err, "");
    const json reply = json::parse(out.out);
    EXPECT_EQ(reply, (json{{"ok", true},
                           {"role", "AXTextArea"},
                           {"before", "Notes \U0001F600 alpha "},
                           {"selected", "beta"},
                           {"after", TEXT.substr(TEXT.find(" gamma"))},
                           {"truncated", false}}))
        << out.out;
}

TEST_F(ScreenReadingGuiTest, PasswordFieldReadsAsNoValue) {
    ASSERT_EQ(::kill(window_.child.pid, SIGUSR1), 0);
    ASSERT_TRUE(window_.until("FOCUS password"));
    const auto out = probe("caret-probe");
    EXPECT_EQ(out.out, "{\"ok\":false,\"reason\":\"no-value\"}\n");
    const auto editor = probe("editor-probe");
    EXPECT_EQ(editor.out.find(SECRET), std::string::npos);
}

TEST_F(ScreenReadingGuiTest, EditorProbePrintsTheWindowText) {
    const auto out = probe("editor-probe");
    EXPECT_EQ(out.out, TEXT + "\n\n");
    EXPECT_TRUE(out.err.starts_with("editor-probe: trusted=true app=corvolin-text-window nodes=")) << out.err;
    EXPECT_NE(out.err.find(" textAreas=1 chars=" + std::to_string(unicode::grapheme_count(TEXT) + 2) + "\n"),
              std::string::npos)
        << out.err;
}

TEST_F(ScreenReadingGuiTest, ContextCaptureSeesTheWindowInFront) {
    select_beta();
    framework::testing::HeadlessApp app;
    std::mutex mu;
    std::vector<std::pair<context::AppContext, std::optional<caret::Caret>>> published;
    std::optional<decltype(context::PUBLISH_CAPTURE)::Use> publish;
    publish.emplace(context::PUBLISH_CAPTURE,
                    [&](framework::App&, std::uint64_t, const context::AppContext& ctx,
                        const workspace::WorkspaceHints&, const std::optional<caret::Caret>& c) {
                        std::lock_guard lock(mu);
                        published.emplace_back(ctx, c);
                        return true;
                    });
    decltype(context::RESOLVE_PROFILE)::Use resolve(context::RESOLVE_PROFILE,
                                                    [](const context::AppContext&) { return std::string("other"); });
    // The caret helper has a short time limit; on a loaded machine one try
    // may miss it, as it would for a user (a sanitized helper starting on a
    // busy machine misses it often), so several are allowed.
    for (int attempt = 0; attempt < 12; ++attempt) {
        context::capture(app.app(), 1, true);
        std::lock_guard lock(mu);
        if (!published.empty() && published.back().second) break;
    }
    publish.reset();
    ASSERT_FALSE(published.empty());
    const auto& [ctx, c] = published.back();
    EXPECT_EQ(ctx.app_name, "Corvolin-text-window") << "the window's class";
    EXPECT_EQ(ctx.bundle_id, "corvolin-text-window");
    EXPECT_EQ(ctx.window_title, "Scratch notes");
    ASSERT_TRUE(ctx.frame);
    EXPECT_GT(ctx.frame->width, 0);
    EXPECT_GT(ctx.frame->height, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->selected, "beta");
    auto front = platform::workspace::current().frontmost_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, window_.child.pid);
}

}  // namespace screen_reading_gui_test
#endif  // CORVOLIN_TEXT_WINDOW
