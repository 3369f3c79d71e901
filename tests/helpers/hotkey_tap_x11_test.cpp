#if defined(CORVOLIN_HAVE_GTK)

// The real hotkey-tap on an X server of the test's own, with keys pressed
// through XTEST (xdotool): the protocol lines of the default keys and of
// other choices, auto-repeat, the terminate signal, and the grab that keeps
// the fn stand-in and F13 from the focused window.
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/xvfb.hpp"

namespace hotkey_tap_x11_test {

using namespace std::chrono_literals;
namespace process = platform::process;

const std::string PROGRAM = CORVOLIN_BINARY_DIR "/resources/bin/hotkey-tap";

// Lines of one descriptor, each waited for up to a deadline.
class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            if (eof_) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0)
                eof_ = true;
            else
                buf_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Every line up to the end of the stream.
    std::vector<std::string> rest() {
        std::vector<std::string> out;
        while (auto l = next()) out.push_back(*l);
        return out;
    }

private:
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

std::string keycode_of(xcb_keysym_t keysym);

// F13 has no key of its own in the server's default map: give it the key a
// keyboard with F13 would send. The connection must stay open: the server
// starts afresh, with its default map, when its last client leaves.
xcb_connection_t* map_function_keys() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        ADD_FAILURE() << "no connection";
        return c;
    }
    const xcb_keysym_t keys[] = {0xffca, 0xffca};  // F13
    auto* error = xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, 191, 2, keys));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    EXPECT_EQ(keycode_of(0xffca), "191");
    return c;
}

// The key code whose first keysym is `keysym`.
std::string keycode_of(xcb_keysym_t keysym) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    std::string code;
    if (reply) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (int i = 0; i < count && code.empty(); ++i)
            if (syms[i * reply->keysyms_per_keycode] == keysym) code = std::to_string(setup->min_keycode + i);
        std::free(reply);
    }
    xcb_disconnect(c);
    return code;
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    process::Options options;
    options.deadline = 10s;
    auto r = process::run(args, options);
    ASSERT_TRUE(r && r->success()) << args[1] << " " << args[2] << (r ? r->err : r.error());
}
void down(const std::string& key) { xdotool({"keydown", key}); }
void up(const std::string& key) { xdotool({"keyup", key}); }

// The program, started with `args`, READY read.
struct Tap {
    explicit Tap(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        auto started = process::start(argv, true);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        child = *started;
        out.emplace(child.out_fd);
        err.emplace(child.err_fd);
    }
    ~Tap() {
        if (child.pid > 0) {
            process::signal(child, SIGKILL);
            process::wait(child);
        }
    }
    // Sends the terminate signal; the exit status.
    int terminate() {
        process::signal(child, SIGTERM);
        out_rest = out->rest();
        err_rest = err->rest();
        return process::wait(child);
    }
    process::Child child;
    std::optional<Lines> out, err;
    std::vector<std::string> out_rest, err_rest;
};

class HotkeyTapGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.ok()) GTEST_SKIP() << "Xvfb could not be started";
        keymap_ = map_function_keys();
    }
    void TearDown() override {
        if (keymap_) xcb_disconnect(keymap_);
    }
    xtest::Xvfb server_;
    xcb_connection_t* keymap_ = nullptr;
};

TEST_F(HotkeyTapGuiTest, TheDefaultKeys) {
    Tap tap({});
    ASSERT_EQ(tap.out->next(), "READY");
    EXPECT_EQ(tap.err->next(),
              "Accessibility granted \u2014 key monitor active (dictate=fn command=right_opt edit=right_ctrl "
              "handsfree=none)");
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> keys = {
        {"Menu", {"FN_DOWN", "FN_UP"}}, {"Alt_R", {"CMD_DOWN", "CMD_UP"}}, {"Control_R", {"EDIT_DOWN", "EDIT_UP"}}};
    for (const auto& [key, lines] : keys) {
        down(key);
        EXPECT_EQ(tap.out->next(), lines.first) << key;
        up(key);
        EXPECT_EQ(tap.out->next(), lines.second) << key;
    }
    // Keys of no role print nothing: the next line is the hands-free-less
    // dictate key again.
    const std::vector<std::string> others = {"Alt_L", "Control_L", "Super_R", "a", keycode_of(0xffca)};
    for (const auto& key : others) {
        down(key);
        up(key);
    }
    down("Menu");
    up("Menu");
    EXPECT_EQ(tap.out->next(), "FN_DOWN");
    EXPECT_EQ(tap.out->next(), "FN_UP");
    EXPECT_EQ(tap.terminate(), 0);
    EXPECT_TRUE(tap.out_rest.empty()) << tap.out_rest.front();
    EXPECT_TRUE(tap.err_rest.empty()) << tap.err_rest.front();
}

TEST_F(HotkeyTapGuiTest, OtherKeysAutoRepeatAndALeftRightPair) {
    Tap tap({"right_ctrl", "right_opt", "none", "f13"});
    ASSERT_EQ(tap.out->next(), "READY");
    EXPECT_EQ(tap.err->next(),
              "Accessibility granted \u2014 key monitor active (dictate=right_ctrl command=right_opt edit=none "
              "handsfree=f13)");
    down("Control_R");
    EXPECT_EQ(tap.out->next(), "FN_DOWN");
    up("Control_R");
    EXPECT_EQ(tap.out->next(), "FN_UP");
    down("Alt_R");
    EXPECT_EQ(tap.out->next(), "CMD_DOWN");
    up("Alt_R");
    EXPECT_EQ(tap.out->next(), "CMD_UP");

    // Held past the keyboard's repeat delay: one DOWN, one UP. (F13 by key
    // code: the server's keysym lookup does not see the test's mapping.)
    const std::string f13 = keycode_of(0xffca);
    ASSERT_FALSE(f13.empty());
    down(f13);
    EXPECT_EQ(tap.out->next(), "AGENT_DOWN");
    std::this_thread::sleep_for(1200ms);  // the X server's own repeat timer runs meanwhile
    up(f13);
    EXPECT_EQ(tap.out->next(), "AGENT_UP");

    // Right Control released while the left one is held: the control flag
    // stays, so the dictate role stays down until the right key goes up
    // again without it. (By key code: xdotool pairs a modifier keysym with
    // the first key of its modifier, which would release the left key first.)
    const std::string left = keycode_of(0xffe3), right = keycode_of(0xffe4);  // Control_L, Control_R
    ASSERT_FALSE(left.empty() || right.empty());
    down(left);
    down(right);
    EXPECT_EQ(tap.out->next(), "FN_DOWN");
    up(right);
    up(left);
    down(right);
    up(right);
    EXPECT_EQ(tap.out->next(), "FN_UP");

    EXPECT_EQ(tap.terminate(), 0);
    EXPECT_TRUE(tap.out_rest.empty()) << "READY once, nothing else: " << tap.out_rest.front();
}

TEST_F(HotkeyTapGuiTest, TheFocusedWindowNeverSeesTheGrabbedKeys) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GdkDisplay* display = gdk_display_open(server_.display().c_str());
    ASSERT_NE(display, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_screen(GTK_WINDOW(window), gdk_display_get_default_screen(display));
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_set_title(GTK_WINDOW(window), "corvolin-hotkey-focus");
    // The key codes the window received.
    std::vector<std::string> pressed;
    auto on_key = +[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(e->hardware_keycode));
        return TRUE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &pressed);
    gtk_widget_show_all(window);
    auto pump_until = [&](auto done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            while (gtk_events_pending()) gtk_main_iteration();
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    // No window manager: the window takes the focus itself.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }));
    const std::string menu = keycode_of(0xff67), f13 = keycode_of(0xffca), a = keycode_of('a'), b = keycode_of('b'),
                      c = keycode_of('c');
    ASSERT_FALSE(menu.empty() || f13.empty() || a.empty() || b.empty() || c.empty());
    auto saw = [&](const std::string& key) {
        return [&, key] { return std::find(pressed.begin(), pressed.end(), key) != pressed.end(); };
    };

    // Without the program the window gets the keys (the fault the grab avoids).
    xdotool({"key", menu, f13, a});
    ASSERT_TRUE(pump_until(saw(a)));
    EXPECT_EQ(pressed, (std::vector<std::string>{menu, f13, a}));

    {
        Tap tap({"fn", "right_opt", "right_ctrl", "f13"});
        ASSERT_EQ(tap.out->next(), "READY");
        pressed.clear();
        xdotool({"key", menu, f13, b});
        ASSERT_TRUE(pump_until(saw(b)));
        EXPECT_EQ(pressed, (std::vector<std::string>{b})) << "Menu and F13 never reach the window";
        for (const char* line : {"FN_DOWN", "FN_UP", "AGENT_DOWN", "AGENT_UP"}) EXPECT_EQ(tap.out->next(), line);
        EXPECT_EQ(tap.terminate(), 0);
    }

    // The grabs go with the program.
    pressed.clear();
    xdotool({"key", menu, c});
    ASSERT_TRUE(pump_until(saw(c)));
    EXPECT_EQ(pressed, (std::vector<std::string>{menu, c}));
    gtk_widget_destroy(window);
    while (gtk_events_pending()) gtk_main_iteration();
    gdk_display_close(display);
}

}  // namespace hotkey_tap_x11_test
#endif
