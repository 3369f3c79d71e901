// A connector's non-secret settings: what each connector offers to be set,
// and the values the user typed, kept per profile in "connector_config.json"
// (connector id → setting → value, both levels in byte order). Values are
// stored trimmed; a blank value is never stored and a connector left without
// settings is dropped from the file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace framework {
class App;
}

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

// Setting name → value of one connector, and connector id → its settings.
using Values = std::map<std::string, std::string>;
using Settings = std::map<std::string, Values>;

inline constexpr std::string_view FILE_NAME = "connector_config.json";

// "connector_config.json" of the current profile directory.
std::expected<std::filesystem::path, std::string> file_path(framework::App& app);

// Every saved setting. Never fails: no profile directory, a missing,
// unreadable or malformed file all read as empty (a file that does not parse
// is set aside as "{file}.corrupt").
Settings load_all(framework::App& app);
// Writes the whole file (two-space indentation). Callers that change it hold
// store::STORE_LOCK.
std::expected<void, std::string> save_all(framework::App& app, const Settings& settings);

// Merges `values` into one connector's settings under the store lock: each
// value trimmed, a blank one removes its setting. Unknown ids are refused
// with "{id} isn't a connector CorvoLin knows" and nothing is written.
std::expected<void, std::string> set(framework::App& app, std::string_view id, const Values& values);
// Removes every setting of one connector; writes only when it had some.
std::expected<void, std::string> clear(framework::App& app, std::string_view id);

// Fills the arguments of a planned call that the planner left out (absent,
// null or blank) from the connector's saved settings, else the catalog's
// literal, for the arguments the tool's schema lists ("properties"; all of
// them when it has none).
void fill_missing(framework::App& app, std::string_view id, const nlohmann::json& input_schema, nlohmann::json& args);

}  // namespace connectors::config
