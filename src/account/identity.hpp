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
#include <unordered_set>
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


// ---- Adoption of signed-out data and the repair of leaked adoptions.
//
// A user who dictated while signed out has a dictionary and snippets in the
// signed-out profile. The first profile that signs in on this device adopts
// them (the device marker "profiles/.local-imported" stops every later
// adoption) and the signed-out files are set aside as "*.imported". Adopted
// records get "imp-" ids and are dirty, so record sync pushes them.
//
// The repair, once per profile (".leak-repaired"), tombstones the live
// "imp-" records that an earlier adoption put into the profile, keeps a
// backup of them ("leaked-<file>"), and lets record sync push the deletions.
// Records adopted by the same run are left alone.
//
// Every read-modify-write of a collection file here holds store::STORE_LOCK
// and writes through the atomic store; a destination that does not parse is
// set aside as the store does, never written over. The markers are written
// (and the signed-out files moved) only when every write they stand for
// succeeded, so a failed run is tried again next time.
// (identity_adopt.cpp)


// Appends the live records of `source` whose match key (the `field` text,
// trimmed, lower-cased) is not empty and not among the live records of
// `destination` (first of equal keys wins), as adopted records, numbered
// from `first` on ("imp-<time>-<first>", …). Writes the destination only
// when something was adopted. Result: the ids given to the adopted records,
// or the write's error (nothing adopted then). The caller holds
// store::STORE_LOCK.
std::expected<std::vector<std::string>, std::string> merge_collection(const std::filesystem::path& source,
                                                                      const std::filesystem::path& destination,
                                                                      std::string_view field, std::size_t first = 0);

// The one-time adoption into the current signed-in profile. Returns the ids
// of the records adopted by this call.
std::unordered_set<std::string> import_local_once(framework::App& app);

// The one-time repair of the current signed-in profile; records whose ids
// are in `adopted_now` (this run's adoption) are not touched.
void repair_leaked_imports(framework::App& app, const std::unordered_set<std::string>& adopted_now = {});

// The adoption followed by the repair, one run at a time in the process.
void adopt_and_repair(framework::App& app);

}  // namespace identity
