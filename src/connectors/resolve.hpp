// Turning a spoken name in a planned tool call into the id the tool wants:
// the planner puts the name (a Jira transition's "In Progress") where the id
// belongs, or beside it as "name"; these find it, pick the id among the
// choices another tool listed, and write it back. Paths are dotted object
// keys ("transition.id"); no operation fails on odd shapes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connectors::resolve {

// The name still waiting for its id at `path`: the text there unless it is
// already a decimal id, else the text of the sibling "name" member.
std::optional<std::string> pending_name(const nlohmann::json& args, std::string_view path);

// The `value_field` of the choice whose `match_field` equals `name` (trimmed,
// ASCII case ignored), else of the only one that contains it; nothing when
// none or several do. A value that is not a string is given as compact JSON.
std::optional<std::string> pick_id(const std::vector<nlohmann::json>& choices, std::string_view name,
                                   std::string_view match_field, std::string_view value_field);

// Writes `value` at `path`, making objects of whatever is on the way.
void set(nlohmann::json& args, std::string_view path, nlohmann::json value);

// Writes the id at `path` and drops the sibling "name".
void apply(nlohmann::json& args, std::string_view path, std::string_view id);

}  // namespace connectors::resolve
