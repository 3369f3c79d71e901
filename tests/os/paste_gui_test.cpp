// Pasting into, and copying from, a real GTK 3 text window on an X server of
// the test's own, through the program's X11 clipboard and XTest keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "os/clipboard.hpp"
#include "os/keys.hpp"
#include "os/paste.hpp"
#include "platform/process.hpp"
#include "platform/xvfb.hpp"
#include "support/test_support.hpp"

// The X window of a GDK window (gdk/gdkx.h would bring Xlib's macros along).
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace paste_gui_test {

namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

// ---- The text window, run by this same program in a child process.
//
// With CORVOLIN_TEST_TEXT_WINDOW=1 the test program shows one GtkTextView
// holding CORVOLIN_TEST_TEXT, with the characters CORVOLIN_TEST_SELECT
// ("start:end") selected, and prints "READY <xid>" once mapped, "FOCUS" when
// it gets the input focus and "TEXT <hex>" after every change of its text.

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int run_text_window() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    if (const char* t = std::getenv("CORVOLIN_TEST_TEXT")) gtk_text_buffer_set_text(buffer, t, -1);
    if (const char* sel = std::getenv("CORVOLIN_TEST_SELECT")) {
        int a = 0, b = 0;
        if (std::sscanf(sel, "%d:%d", &a, &b) == 2) {
            GtkTextIter start, end;
            gtk_text_buffer_get_iter_at_offset(buffer, &start, a);
            gtk_text_buffer_get_iter_at_offset(buffer, &end, b);
            gtk_text_buffer_select_range(buffer, &start, &end);
        }
    }
    g_signal_connect(buffer, "changed", G_CALLBACK((+[](GtkTextBuffer* b, gpointer) {
                         GtkTextIter s, e;
                         gtk_text_buffer_get_bounds(b, &s, &e);
                         gchar* text = gtk_text_buffer_get_text(b, &s, &e, TRUE);
                         say("TEXT " + hex(text));
                         g_free(text);
                     })),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK((+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         say("READY " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(w))));
                         return FALSE;
                     })),
                     nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("FOCUS");
                         return FALSE;
                     })),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}

[[maybe_unused]] const bool text_window_mode = [] {
    const char* v = std::getenv("CORVOLIN_TEST_TEXT_WINDOW");
    if (v && std::string(v) == "1") ::_exit(run_text_window());
    return false;
}();

// ---- The test's side.

// Reads lines from a child's output, each within a deadline.
class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buf_;
};

// Options with only a deadline.
proc::Options deadline(std::chrono::milliseconds d) {
    proc::Options o;
    o.deadline = d;
    return o;
}

class TextWindow {
public:
    explicit TextWindow(const std::string& text = "", const std::string& select = "") {
        std::vector<std::string> env = {"CORVOLIN_TEST_TEXT_WINDOW=1", "CORVOLIN_TEST_TEXT=" + text, "GDK_BACKEND=x11",
                                        "NO_AT_BRIDGE=1"};
        if (!select.empty()) env.push_back("CORVOLIN_TEST_SELECT=" + select);
        auto started = proc::start({fs::read_symlink("/proc/self/exe").string()}, false, env);
        if (!started) return;
        child_ = *started;
        lines_.emplace(child_->out_fd);
        for (;;) {
            // A loaded machine (the whole suite in parallel) can take a while
            // to bring a GTK window up.
            auto line = lines_->next(30s);
            if (!line) return;
            if (line->starts_with("READY ")) {
                xid_ = line->substr(6);
                return;
            }
        }
    }
    ~TextWindow() {
        if (child_) {
            proc::signal(*child_, SIGTERM);
            proc::wait(*child_);
        }
    }

    bool ok() const { return !xid_.empty(); }

    // Gives the window the input focus (no window manager: only the focus
    // says which window is in front) and waits until GTK knows it.
    bool focus() {
        auto r = proc::run({"xdotool", "windowfocus", "--sync", xid_}, deadline(10s));
        if (!r || !r->success()) return false;
        for (;;) {
            auto line = lines_->next(10s);
            if (!line) return false;
            if (*line == "FOCUS") return true;
        }
    }

    // Waits until the window's whole text is `want`; the last text seen otherwise.
    std::string wait_text(const std::string& want, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = lines_->next(std::max(left, std::chrono::milliseconds(1)));
            if (!line) return last_;
            if (line->starts_with("TEXT ")) last_ = unhex(line->substr(5));
            if (last_ == want) return last_;
        }
    }

private:
    std::optional<proc::Child> child_;
    std::optional<Lines> lines_;
    std::string xid_;
    std::string last_;
};

// Waits (polling) until `done` holds; false after `timeout`.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::optional<std::string> xclip_out() {
    auto r = proc::run({"xclip", "-o", "-selection", "clipboard"}, deadline(10s));
    if (!r || !r->success()) return std::nullopt;
    return r->out;
}

// The user's own clipboard: xclip owns it with `text` until another program
// takes it over, then ends.
class UserClipboard {
public:
    UserClipboard(const test_support::TempDir& dir, const std::string& text) {
        std::ofstream(dir / "user.txt", std::ios::binary) << text;
        const auto before = clipboard::change_count();
        auto started =
            proc::start({"xclip", "-quiet", "-selection", "clipboard", "-i", (dir / "user.txt").string()}, false);
        if (!started) return;
        child_ = *started;
        owns_ = eventually([&] { return clipboard::change_count() > before; });
    }
    ~UserClipboard() {
        if (child_) {
            proc::signal(*child_, SIGTERM);
            proc::wait(*child_);
        }
    }
    bool owns() const { return owns_; }

private:
    std::optional<proc::Child> child_;
    bool owns_ = false;
};

class PasteGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << "Xvfb could not start";
        clipboard::restore(std::nullopt);  // nothing pending from an earlier test
    }
    xtest::Xvfb server;
    test_support::TempDir dir{"paste-gui"};
};

TEST_F(PasteGuiTest, PasteLandsInTheWindowAndTheUserClipboardComesBack) {
    TextWindow window;
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window.focus());
    UserClipboard user(dir, "earlier text ✓");
    ASSERT_TRUE(user.owns());

    const auto saved = clipboard::save();
    ASSERT_EQ(saved, "earlier text ✓");
    diag::Capture lines;
    auto r = paste::paste("héllo wörld ✓");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_TRUE(paste::PASTE_LANDED.load());
    EXPECT_EQ(window.wait_text("héllo wörld ✓"), "héllo wörld ✓");

    clipboard::restore(saved);
    EXPECT_EQ(lines.err_lines(), std::vector<std::string>{"[clipboard] the paste was read — restoring"});
    EXPECT_EQ(xclip_out(), "earlier text ✓");
}

TEST_F(PasteGuiTest, RestoreGivesUpWaitingForAReadAfterASecond) {
    // No window has the focus: the ⌘V reaches nobody and the text is never read.
    UserClipboard user(dir, "kept safe");
    ASSERT_TRUE(user.owns());
    const auto saved = clipboard::save();
    ASSERT_EQ(saved, "kept safe");
    diag::Capture lines;
    auto r = paste::paste("into the void");
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto start = std::chrono::steady_clock::now();
    clipboard::restore(saved);
    EXPECT_GE(std::chrono::steady_clock::now() - start, clipboard::READ_GRACE);
    EXPECT_EQ(lines.err_lines(),
              std::vector<std::string>{"[clipboard] the paste was not read within 1000 ms — restoring anyway"});
    EXPECT_EQ(xclip_out(), "kept safe");
}

TEST_F(PasteGuiTest, LargeTextArrivesWholeInChunks) {
    TextWindow window;
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window.focus());
    std::string big;
    for (int i = 0; big.size() < 200 * 1024; ++i) big += "line " + std::to_string(i) + ": grüße aus dem Diktat ✓\n";
    auto r = paste::paste(big);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_TRUE(window.wait_text(big, 30s) == big) << "the window's text differs from the pasted one";
    // Another reader of the same text gets it whole as well.
    EXPECT_TRUE(xclip_out() == big);
}

TEST_F(PasteGuiTest, CopySelectionReadsTheSelectedText) {
    {
        TextWindow window("alpha  beta gamma", "5:12");
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(window.focus());
        EXPECT_EQ(clipboard::copy_selection(), "beta");
    }
    TextWindow window("nothing selected here");
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window.focus());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard::copy_selection(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST_F(PasteGuiTest, HeldModifiersAreNamedAsOnAMac) {
    // Nothing held yet; this also keeps a client connected, without which the
    // server resets (and lets go of every key) when xdotool leaves.
    EXPECT_TRUE(keys::modifiers_held().empty());
    auto down = proc::run({"xdotool", "keydown", "Super_L", "Shift_L"}, deadline(10s));
    ASSERT_TRUE(down && down->success());
    std::string joined;
    for (const auto& n : keys::modifiers_held()) joined += (joined.empty() ? "" : "+") + n;
    EXPECT_EQ(joined, "Command+Shift");
    auto up = proc::run({"xdotool", "keyup", "Super_L", "Shift_L"}, deadline(10s));
    ASSERT_TRUE(up && up->success());
    EXPECT_TRUE(keys::modifiers_held().empty());
}

TEST_F(PasteGuiTest, UntrustedLeavesTheTextOnTheClipboard) {
    test_support::ScopedEnv untrusted("CORVOLIN_UNTRUSTED", "1");
    diag::Capture lines;
    auto r = paste::paste("for a manual paste");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_FALSE(paste::PASTE_LANDED.load());
    EXPECT_EQ(xclip_out(), "for a manual paste");
    EXPECT_EQ(lines.err_lines(),
              std::vector<std::string>{"[paste] Accessibility not granted — text left on the clipboard for ⌘V"});
}

}  // namespace paste_gui_test
