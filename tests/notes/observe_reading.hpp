// The observer's one reading of the meeting window, as the tests compare it:
// {"platform", "pid", "speaking", "muted", "participants", "self"}, the last
// four only when a platform was found and its window could be read.
#pragma once

#include <nlohmann/json.hpp>

#include "notes/observe.hpp"

namespace observe_reading {

inline nlohmann::json read_meeting_window() {
    const notes::observe::Detected found = notes::observe::detect_platform();
    nlohmann::json out{{"platform", notes::observe::platform_name(found.platform)}, {"pid", found.pid}};
    if (found.platform == notes::observe::Platform::none) return out;
    const auto read =
        notes::observe::observe(found.platform, found.pid, notes::observe::Selectors::for_platform(found.platform));
    if (read) {
        out["speaking"] = read->speaking;
        out["muted"] = read->muted;
        out["participants"] = read->participants;
        out["self"] = read->self_name ? nlohmann::json(*read->self_name) : nlohmann::json(nullptr);
    }
    return out;
}

}  // namespace observe_reading
