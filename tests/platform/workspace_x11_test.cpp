// The X11 workspace against a real X server: RandR screens, the EWMH work
// area, the pointer and the active window's frame.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/workspace.hpp"
#include "platform/xvfb.hpp"

namespace workspace_x11_test {

using platform::workspace::Point;
using platform::workspace::Rect;
using namespace std::chrono_literals;

// Waits until the server has handled everything sent so far, so that the
// workspace's own connection sees it.
void round_trip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

void set_cardinals(xcb_connection_t* c, xcb_window_t w, const char* name, xcb_atom_t type,
                   std::initializer_list<uint32_t> values) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    ASSERT_NE(r, nullptr);
    const std::vector<uint32_t> data(values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, r->atom, type, 32, static_cast<uint32_t>(data.size()),
                        data.data());
    std::free(r);
    round_trip(c);
}

TEST(WorkspaceX11GuiTest, ReadsScreensWorkAreaPointerAndActiveWindow) {
    xtest::Xvfb server;
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    auto ws = platform::workspace::open_x11();

    auto screens = ws->screens();
    ASSERT_TRUE(screens);
    ASSERT_EQ(screens->size(), 1u);
    EXPECT_EQ(screens->front().frame, (Rect{0, 0, 1440, 900}));
    EXPECT_TRUE(screens->front().primary);
    EXPECT_EQ(screens->front().work_area, std::nullopt) << "no window manager publishes one";

    int n = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &n);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Two desktops; the second is current and has a panel of 30 at the top.
    set_cardinals(c, screen->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 1440, 900, 0, 30, 1440, 870});
    set_cardinals(c, screen->root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1});
    screens = ws->screens();
    ASSERT_TRUE(screens);
    EXPECT_EQ(screens->front().work_area, (Rect{0, 30, 1440, 870}));

    ASSERT_EQ(std::system("xdotool mousemove 300 400"), 0);
    EXPECT_EQ(ws->cursor_position(), (Point{300, 400}));

    EXPECT_EQ(ws->frontmost_window_frame(), std::nullopt);
    const xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 100, 200, 300, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, win);
    set_cardinals(c, screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {win});
    EXPECT_EQ(ws->frontmost_window_frame(), (Rect{100, 200, 300, 150}));
    set_cardinals(c, win, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {2, 3, 20, 4});
    EXPECT_EQ(ws->frontmost_window_frame(), (Rect{98, 180, 305, 174}));
    // The active window goes away: no frame, and no X error ends the process.
    xcb_destroy_window(c, win);
    round_trip(c);
    EXPECT_EQ(ws->frontmost_window_frame(), std::nullopt);
    xcb_disconnect(c);
}

// A server of the test's own, a workspace on it and a connection of the
// test's that changes what the workspace follows.
class WorkspaceX11WaitGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.ok()) GTEST_SKIP() << "Xvfb could not be started";
        ws = platform::workspace::open_x11();
        int n = 0;
        c = xcb_connect(nullptr, &n);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    void TearDown() override {
        if (c) xcb_disconnect(c);
    }

    // How long a wait that must see nothing lasts, and the most one that must
    // see something may take.
    const std::chrono::milliseconds quiet = 150ms, soon = 5s;
    xtest::Xvfb server_;
    std::unique_ptr<platform::workspace::Workspace> ws;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
};

TEST_F(WorkspaceX11WaitGuiTest, AChangeWaitEndsOnlyOnWhatTheReadingsDependOn) {
    ASSERT_TRUE(ws->screens());
    EXPECT_EQ(ws->frontmost_window_frame(), std::nullopt);
    EXPECT_TRUE(ws->wait_for_change(quiet)) << "the first wait cannot know what came before it";
    EXPECT_FALSE(ws->wait_for_change(quiet));
    set_cardinals(c, screen->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 1440, 870});
    EXPECT_TRUE(ws->wait_for_change(soon));
    EXPECT_FALSE(ws->wait_for_change(quiet));
    set_cardinals(c, screen->root, "_CORVOLIN_UNRELATED", XCB_ATOM_CARDINAL, {1});
    EXPECT_FALSE(ws->wait_for_change(quiet)) << "another property of the root window";

    const xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 100, 200, 300, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, win);
    set_cardinals(c, screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {win});
    EXPECT_TRUE(ws->wait_for_change(soon));
    EXPECT_EQ(ws->frontmost_window_frame(), (Rect{100, 200, 300, 150}));
    EXPECT_TRUE(ws->wait_for_change(quiet)) << "a new active window may move before it is followed";
    EXPECT_FALSE(ws->wait_for_change(quiet));
    const uint32_t at[] = {100, 700};
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    round_trip(c);
    EXPECT_TRUE(ws->wait_for_change(soon)) << "the active window moved";
    EXPECT_EQ(ws->frontmost_window_frame(), (Rect{100, 700, 300, 150}));
    EXPECT_FALSE(ws->wait_for_change(quiet));
    set_cardinals(c, win, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {2, 3, 20, 4});
    EXPECT_TRUE(ws->wait_for_change(soon)) << "its frame extents changed";
}

// A top-level window with a role, as a toolkit names it, of this process.
xcb_window_t role_window(xcb_connection_t* c, xcb_screen_t* screen, const char* role, int x, int y) {
    const xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y), 300,
                      150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 14, "WM_WINDOW_ROLE"), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, r->atom, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(role)), role);
    std::free(r);
    set_cardinals(c, win, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<uint32_t>(::getpid())});
    xcb_map_window(c, win);
    round_trip(c);
    return win;
}

TEST_F(WorkspaceX11WaitGuiTest, APointerReaderFollowsTheCrossingsOfItsWindow) {
    const xcb_window_t win = role_window(c, screen, "probe", 100, 200);
    ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0);

    auto reader = ws->pointer_reader();
    EXPECT_EQ(reader->read(), (Point{5, 5}));
    EXPECT_FALSE(reader->outside_window("missing")) << "no such window: it cannot tell";
    EXPECT_TRUE(reader->outside_window("probe"));
    EXPECT_FALSE(reader->wait_for_motion(quiet));

    // The wait ends, then the reader is asked once the events have stopped.
    auto outside_after_wait = [&] {
        EXPECT_TRUE(reader->wait_for_motion(soon));
        while (reader->wait_for_motion(quiet)) {}
        return reader->outside_window("probe");
    };
    // A warp makes no raw motion, but it crosses into the window.
    ASSERT_EQ(std::system("xdotool mousemove 150 250"), 0);
    EXPECT_FALSE(outside_after_wait());
    ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0);
    EXPECT_TRUE(outside_after_wait());

    // The window comes under the pointer that stays where it is.
    const uint32_t at[] = {0, 0};
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    round_trip(c);
    EXPECT_FALSE(outside_after_wait());

    // A reader that starts with the pointer inside knows it.
    auto second = ws->pointer_reader();
    EXPECT_EQ(second->read(), (Point{5, 5}));
    EXPECT_FALSE(second->outside_window("probe"));
}

TEST(WorkspaceX11GuiTest, NoDisplayMeansNoReadings) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    auto ws = platform::workspace::open_x11();
    EXPECT_EQ(ws->screens(), std::nullopt);
    EXPECT_EQ(ws->cursor_position(), std::nullopt);
    EXPECT_EQ(ws->frontmost_window_frame(), std::nullopt);
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace workspace_x11_test
