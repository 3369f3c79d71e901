// Meeting detection's shared state: whether the front end switched detection
// on, whether a recording holds it, and the application currently detected
// as holding the microphone. The detection loop itself comes with meeting
// capture; the switches and the reading of the current detection are here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace meeting {

struct MicDetectedInfo {
    std::string bundle_id;
    std::string app_name;
};

// {"bundle_id", "app_name"}, in that order.
nlohmann::ordered_json to_json(const MicDetectedInfo& info);

struct CurrentDetection {
    std::mutex mutex;
    std::optional<MicDetectedInfo> info;
};

// Three parts shared with the detection thread; detection starts switched
// off and not paused.
struct MicDetectState {
    std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CurrentDetection> current = std::make_shared<CurrentDetection>();
};

}  // namespace meeting
