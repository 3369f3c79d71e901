// The account service's adjustments of the built-in connector catalog: a
// connector's transport replaced, its risks raised, its availability label
// changed, or the connector switched off with a note. The patch cached last
// time applies at start; a fresh one is fetched once per start in the
// background, checked, cached in "connector_registry.json" of the data
// directory and put in force. A patch never loosens safety: transports only
// with known launchers (and no inline code) or on secure or local addresses,
// risks only where they are not below the built-in ones.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/connectors.hpp"
#include "connectors/registry.hpp"

namespace framework {
class App;
}

namespace connectors::remote {

// One connector's adjustment. Read leniently as to absent keys (each has its
// default) and strictly otherwise; written with all six keys.
struct Override {
    std::optional<Transport> transport;
    std::optional<std::string> availability;
    std::optional<Risk> max_risk;
    std::vector<registry::ToolRisk> tool_risk;  // names as sent
    bool disabled = false;
    std::optional<std::string> note;

    // The first triple named like `tool` with ASCII capitals lowered.
    std::optional<std::pair<bool, Risk>> risk_of(std::string_view tool) const;
};
nlohmann::ordered_json to_json(const Override& o);

struct Patch {
    std::uint64_t revision = 0;
    std::map<std::string, Override> connectors;
};
nlohmann::ordered_json to_json(const Patch& patch);
// A patch from JSON text: a key given twice, a wrong type or a revision
// outside 0..2^64-1 is an error (the reader's text).
std::expected<Patch, std::string> parse_patch(std::string_view text);
// The cache file's text: two-space indentation.
std::string write_patch(const Patch& patch);

inline constexpr std::string_view CACHE_FILE = "connector_registry.json";
std::expected<std::filesystem::path, std::string> cache_path(framework::App& app);

bool transport_is_acceptable(const Transport& transport);
// Drops what the program will not accept: overrides of unknown ids,
// transports it will not run (with a line on standard error), risks below
// the built-in ones and read-only tool triples.
Patch sanitize(Patch patch);

// Applies the cached patch, then starts the one refresh of this run.
void start(framework::App& app);
// Fetches, checks, caches and applies the current patch; its revision.
std::expected<std::uint64_t, std::string> refresh(framework::App& app);
// The request body of the refresh: the built-in risks of every connector.
std::string baseline_body();

// A copy of the connector's override in the patch in force.
std::optional<Override> get(std::string_view id);
// Why the connector is switched off, or nothing.
std::optional<std::string> disabled_reason(std::string_view id);
// Replaces the patch in force (start and refresh do; tests too).
void replace(Patch patch);

}  // namespace connectors::remote
