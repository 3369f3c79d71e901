// The applications running on the desktop and the names the program knows
// them by. An application is a process with a top-level window; its name is
// the window's class (WM_CLASS), put through the alias table below so that
// the meeting features speak of one identifier per application whatever the
// platform calls it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/backends.hpp"

namespace platform::apps {

// The identifier the program uses for an application the platform names
// `name` (a window class, a sound-server client's "application.id" or
// binary): known names map to one identifier per application (zoom ->
// "us.zoom.xos", google-chrome and chromium -> "com.google.Chrome"...);
// every other name passes lower-cased. Empty stays empty.
std::string identifier(std::string_view name);

struct RunningApp {
    int pid = 0;
    std::string bundle_id;  // identifier() of its window class
    bool operator==(const RunningApp&) const = default;
};

class RunningApps {
public:
    virtual ~RunningApps() = default;
    // One entry per process that has a top-level window naming its process
    // (_NET_WM_PID), in the window system's order of those windows; empty
    // when the window system cannot be asked.
    virtual std::vector<RunningApp> list() = 0;
};

// The installed backend (X11 unless a test installed another).
RunningApps& current();

using Use = Backends<RunningApps>::Use;

}  // namespace platform::apps
