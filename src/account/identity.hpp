// The identity and its profile directory. Every per-user file lives in
// "profiles/<key>" under the application data directory, where the key
// follows from the stored session at each call: "u_" and the user's id
// (characters other than ASCII letters, digits and "-" become "_"), or
// "local" when signed out. Nothing caches the choice, so signing in or out
// switches every store at once.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
}

namespace identity {

inline constexpr std::string_view LOCAL = "local";

// The profile key of a user id (after trimming), "local" for none.
std::string key_for_id(std::string_view id);
// The profile key of the stored session (expiry not tested).
std::string key(framework::App& app);

// "profiles/<key>" under the application data directory, created when
// missing. For the signed-out profile the flat files of the oldest layout
// are moved in first (once each; a name already present stays put).
std::expected<std::filesystem::path, std::string> profile_dir(framework::App& app);

// The current team id from "profile.json" ("currentOrg"), untrimmed; empty
// when there is none or anything fails.
std::string current_org(framework::App& app);
// Writes "profile.json" as {"currentOrg": org}; failures are ignored.
void set_current_org(framework::App& app, std::string_view org);

// Announces an identity change after the session was saved or cleared:
// empties the response cache, then emits "identity:changed",
// "dictionary:updated", "snippets:updated", "history:updated" and
// "notes:updated", each with null.
void emit_changed(framework::App& app);

// The file as a JSON array of any values; empty on any problem.
std::vector<nlohmann::json> read_array(const std::filesystem::path& path);

}  // namespace identity
