// The screens, the pointer and the frontmost window, as the window system
// reports them. Everything is in physical pixels in the root window's
// coordinates (origin at the top-left corner of the whole desktop).
//
// The Linux backend talks X11 (RandR monitors, the EWMH work area and active
// window); tests install a scripted fake with `Use`. Any thread may call.
#pragma once

#include <chrono>
#include "platform/backends.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workspace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Screen {
    std::string name;
    Rect frame;
    // The part of the frame that panels and docks leave free; none when the
    // window system publishes no work area (no window manager).
    std::optional<Rect> work_area;
    // Physical pixels per logical point.
    double scale = 1.0;
    bool primary = false;
    bool operator==(const Screen&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The application whose window has the focus.
struct FrontmostApp {
    std::optional<int> pid;     // none when the window does not name its process
    std::string bundle_id;      // the window's class (WM_CLASS), lower-cased
    std::string name;           // the same class as the application writes it
    std::string window_title;   // empty when the window has none
    std::optional<Rect> frame;  // outer frame, as frontmost_window_frame
    bool operator==(const FrontmostApp&) const = default;
};

// Reads the pointer's position, again and again, for one thread that polls
// it. Not shared between threads.
class PointerReader {
public:
    virtual ~PointerReader() = default;
    // The pointer's position; none when it cannot be read.
    virtual std::optional<Point> read() = 0;
    // Waits at most `limit` for the pointer to move; true when it may have
    // moved. A reader that cannot tell answers true at once.
    virtual bool wait_for_motion(std::chrono::milliseconds limit) {
        (void)limit;
        return true;
    }
    // Whether the pointer is outside the top-level window of this process
    // whose role is `role`, in a way the reader follows: it then cannot get
    // into that window (moved, warped, or the window moved or reshaped under
    // it) without ending a wait_for_motion. False when the reader cannot tell
    // or the pointer may be inside.
    virtual bool outside_window(std::string_view role) {
        (void)role;
        return false;
    }
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // Every connected screen, the primary one marked; none when the window
    // system cannot be asked.
    virtual std::optional<std::vector<Screen>> screens() = 0;
    // The pointer's position; none when it cannot be read.
    virtual std::optional<Point> cursor_position() = 0;
    // The outer frame of the window that has the focus; none when there is
    // no such window or its geometry cannot be read.
    virtual std::optional<Rect> frontmost_window_frame() = 0;
    // The application of the window that has the focus (the active window,
    // or the input focus when no window manager names one); none when no
    // window has it.
    virtual std::optional<FrontmostApp> frontmost_application() { return std::nullopt; }
    // A pointer reader for one polling thread. The X11 workspace's reader has
    // a connection of its own, so a poll neither waits for other threads nor
    // goes through the main loop; by default the reader asks this workspace.
    virtual std::unique_ptr<PointerReader> pointer_reader();
    // For one thread that watches screens() and frontmost_window_frame():
    // waits at most `limit` for something they depend on to change; true when
    // their answers may have changed since the last call. A workspace that
    // cannot tell answers true at once.
    virtual bool wait_for_change(std::chrono::milliseconds limit) {
        (void)limit;
        return true;
    }
};

// The window system's workspace (X11 on this platform), connected on first
// use to the display that DISPLAY names then.
Workspace& system();
// A workspace of its own on the X display that DISPLAY names now.
std::unique_ptr<Workspace> open_x11();

// The installed workspace (the system's unless a test installed another).
Workspace& current();

// The primary screen: the one marked primary, else the first; none when there
// are no screens or they cannot be read.
std::optional<Screen> primary_screen();

// Installs a workspace for the lifetime of this object (backends by name:
// "linux", the default, and "fake" where the tests link it).
using Use = Backends<Workspace>::Use;

}  // namespace platform::workspace
