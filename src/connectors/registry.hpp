// The connectors the program knows by heart: one compiled-in row per
// connector, built once on first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/connectors.hpp"

namespace connectors::registry {

// A tool argument whose value is chosen from another tool's answer by a
// spoken name.
struct Lookup {
    std::string tool;               // the tool that takes the argument
    std::string arg;                // dotted path inside the tool's arguments
    std::string via;                // the tool that lists the choices
    std::vector<std::string> copy;  // arguments copied into the call of `via`
    std::string results;            // JSON Pointer to the choices in its answer
    std::string match;              // field compared with the spoken name
    std::string value;              // field that becomes the argument
};

// How the voice agent finds an object by its spoken name.
struct NameResolver {
    std::string tool;
    std::string query_arg;
    std::string query_template;  // "{}" stands for the spoken name
    std::string results;         // JSON Pointer to the hits
    std::string name_field;
    std::string noun;
};

struct ToolRisk {
    std::string name;  // lower case
    bool read_only = false;
    Risk risk = Risk::medium;
};

struct Proof {
    std::string tool;
    Verification verification;
};

struct ArgDefault {
    std::string arg;
    std::string setting;  // a saved setting's key, or empty
    std::string literal;  // used when `setting` is empty
};

struct SiteProbe {
    std::string setting;
    std::string tool;
    std::string message;
};

enum class Availability : std::uint8_t { verified = 0, documented = 1, needs_endpoint = 2 };
std::string_view name(Availability availability);

struct Entry {
    std::optional<Transport> transport;
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> spoken_names;
    std::vector<std::string> keywords;
    std::vector<SecretField> required_secrets;
    std::vector<config::ConfigField> config_fields;
    std::vector<ToolRisk> tool_risk;
    std::vector<Proof> proofs;
    std::vector<Lookup> lookups;
    std::vector<ArgDefault> arg_defaults;
    std::vector<std::string> scopes;
    std::optional<AdminSetup> admin_setup;
    std::optional<SiteProbe> site_probe;
    std::optional<NameResolver> name_resolver;
    Availability availability = Availability::needs_endpoint;
    Risk max_risk = Risk::read;

    // The entry's own answer for one tool (the name is matched with ASCII
    // capitals lowered): its read-only flag and risk, or nothing when unlisted.
    std::optional<std::pair<bool, Risk>> risk_of(std::string_view tool) const;
    // The proof of one write tool, or nothing.
    std::optional<Verification> verification_of(std::string_view tool) const;
};

// A Stdio transport: "npx" with `args`, the secret environment and no
// literal environment. Packages are named with an exact version
// ("pkg@x.y.z"): npx then runs that release, checked against the registry's
// integrity record, never whatever is newest at connect time.
Transport stdio(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> secret_env);
// An Http transport to `url` whose bearer is the "token" secret.
Transport http(std::string url);

// The nineteen rows, in catalog order (made anew on every call).
std::vector<Entry> build();
// The table, built once for the life of the process.
const std::vector<Entry>& entries();
// The row of `id` (exact comparison), or null.
const Entry* find(std::string_view id);

}  // namespace connectors::registry
