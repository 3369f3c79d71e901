// A connector's non-secret settings.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace connectors::config {

// One setting a connector offers.
struct ConfigField {
    std::string field;
    std::string label;
    std::string hint;
    std::string placeholder;  // example shown in an empty input; may be empty
    bool recommended = false;
};
nlohmann::ordered_json to_json(const ConfigField& field);

}  // namespace connectors::config
