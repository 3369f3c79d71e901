// What the program offers on top of the connector table: descriptors, each
// connector's availability and transport, the risk of any tool, the
// conversion of listed tools, and the words that name a connector in speech.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/connectors.hpp"
#include "connectors/registry.hpp"

namespace connectors::catalog {

// One descriptor per connector, in catalog order ("configured" false and
// "config" empty: the connector list fills those).
std::vector<ConnectorDescriptor> all_descriptors();
std::optional<ConnectorDescriptor> descriptor(std::string_view id);
bool is_known(std::string_view id);
// "verified", "documented" or "needs_endpoint".
std::string availability(const registry::Entry& entry);
std::optional<Transport> default_transport(std::string_view id);

// The read-only flag and risk of any tool of any server. The hints are the
// server's annotations (true, false or absent).
std::pair<bool, Risk> classify(std::string_view id, std::string_view tool, std::optional<bool> read_only_hint,
                               std::optional<bool> destructive_hint);

// A tool as an MCP server lists it.
struct ListedTool {
    std::string name;
    std::optional<std::string> description;
    std::shared_ptr<const nlohmann::json> input_schema;
    bool has_annotations = false;
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
    std::optional<bool> idempotent_hint;
};
std::vector<ToolDescriptor> tool_descriptors(std::string_view id, const std::vector<ListedTool>& tools);

// The spoken names of every connector that has a built-in transport, lower
// case, without blanks, at least 4 bytes, sorted and unique.
const std::vector<std::string>& connector_words();

}  // namespace connectors::catalog
