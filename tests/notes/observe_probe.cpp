// Reads the meeting window once, as the observer does, and prints what it
// found as one JSON line: {"platform", "pid", "speaking", "muted",
// "participants", "self"}. A program of its own because a process that
// serves an accessibility bridge (the test program links GTK's) reads other
// applications through the window system only.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "notes/observe.hpp"

int main() {
    const notes::observe::Detected found = notes::observe::detect_platform();
    nlohmann::json out{{"platform", notes::observe::platform_name(found.platform)}, {"pid", found.pid}};
    if (found.platform != notes::observe::Platform::none) {
        const auto read =
            notes::observe::observe(found.platform, found.pid, notes::observe::Selectors::for_platform(found.platform));
        if (read) {
            out["speaking"] = read->speaking;
            out["muted"] = read->muted;
            out["participants"] = read->participants;
            out["self"] = read->self_name ? nlohmann::json(*read->self_name) : nlohmann::json(nullptr);
        }
    }
    std::puts(out.dump().c_str());
    return 0;
}
