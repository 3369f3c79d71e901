// The frontmost application on a real X server: the active window when a
// window manager names one, else the input focus.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/workspace.hpp"
#include "platform/xvfb.hpp"

namespace frontmost_x11_test {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

TEST(FrontmostX11GuiTest, ReadsTheFocusedClientWindow) {
    xtest::Xvfb server;
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    auto ws = platform::workspace::open_x11();
    EXPECT_EQ(ws->frontmost_application(), std::nullopt) << "nothing has the focus";

    int n = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &n);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t top = xcb_generate_id(c), child = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, top, screen->root, 30, 40, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, child, top, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const char cls[] = "gedit\0Gedit";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
    const std::string title = "Notes \u2014 draft";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
    const uint32_t pid = 4242;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, top);
    xcb_map_window(c, child);
    sync(c);
    // No window manager: the focus sits on a child of the client's window.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, child, XCB_CURRENT_TIME);
    sync(c);
    auto front = ws->frontmost_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, 4242);
    EXPECT_EQ(front->name, "Gedit");
    EXPECT_EQ(front->bundle_id, "gedit");
    EXPECT_EQ(front->window_title, title);
    EXPECT_EQ(front->frame, (platform::workspace::Rect{30, 40, 300, 200}));

    // A window manager's active window wins over the input focus.
    const xcb_window_t other = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const char other_cls[] = "term\0XTerm";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, other, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof other_cls,
                        other_cls);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, other, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 3, "x\xe9y");
    xcb_map_window(c, other);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &other);
    sync(c);
    front = ws->frontmost_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundle_id, "xterm");
    EXPECT_EQ(front->pid, std::nullopt);
    EXPECT_EQ(front->window_title, "x\u00e9y") << "a Latin-1 title becomes UTF-8";
    xcb_disconnect(c);
}

}  // namespace frontmost_x11_test
