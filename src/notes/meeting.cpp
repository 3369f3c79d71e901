#include "notes/meeting.hpp"

#include <nlohmann/json.hpp>


namespace meeting {

nlohmann::ordered_json to_json(const MicDetectedInfo& info) {
    nlohmann::ordered_json out;
    out["bundle_id"] = info.bundle_id;
    out["app_name"] = info.app_name;
    return out;
}

}  // namespace meeting
