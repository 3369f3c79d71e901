#include "connectors/config.hpp"

#include <nlohmann/json.hpp>

namespace connectors::config {

nlohmann::ordered_json to_json(const ConfigField& f) {
    return nlohmann::ordered_json{{"field", f.field},
                                  {"label", f.label},
                                  {"hint", f.hint},
                                  {"placeholder", f.placeholder},
                                  {"recommended", f.recommended}};
}

}  // namespace connectors::config
