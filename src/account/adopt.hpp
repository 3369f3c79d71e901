// Adoption of signed-out data and the repair of leaked adoptions.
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
#pragma once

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

// Appends the live records of `source` whose match key (the `field` text,
// trimmed, lower-cased) is not empty and not among the live records of
// `destination` (first of equal keys wins), as adopted records. Writes the
// destination only when something was adopted. Result: the ids given to the
// adopted records, or the write's error (nothing adopted then). The caller
// holds store::STORE_LOCK.
std::expected<std::vector<std::string>, std::string> merge_collection(const std::filesystem::path& source,
                                                                      const std::filesystem::path& destination,
                                                                      std::string_view field);

// The one-time adoption into the current signed-in profile. Returns the ids
// of the records adopted by this call.
std::unordered_set<std::string> import_local_once(framework::App& app);

// The one-time repair of the current signed-in profile; records whose ids
// are in `adopted_now` (this run's adoption) are not touched.
void repair_leaked_imports(framework::App& app, const std::unordered_set<std::string>& adopted_now = {});

// The adoption followed by the repair, one run at a time in the process.
void adopt_and_repair(framework::App& app);

}  // namespace identity

// The after-start-up work, which the set-up hook runs on its own thread 2.5 s
// after start: the adoption and repair, the current team, a record sync pass,
// the usage report.
void after_startup(framework::App& app);
