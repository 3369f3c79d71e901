// The client of the account service's team calls and of its onboarding
// record: one authorised JSON request per operation, under the retry policy
// and the session guard; team reads are cached for 30 s per profile, the
// writes drop what they make stale, and the current team is picked here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/hook.hpp"

namespace framework {
class App;
}

namespace teams {

using Json = nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;

// The time (whole seconds since the Unix epoch) of the last background attempt
// to pick a current team over the network; 0 at start.
inline std::atomic<std::uint64_t> LAST_ATTEMPT{0};


// How a new current team asks for a record sync pass (`record_sync::kick`).
// Record sync builds on the teams (it resolves the current team first) and
// installs its kick here as the program starts, so this module never
// includes it; until then a change of team asks for nothing.
inline hook::Hook<void(framework::App&)> SYNC_REQUEST;

// "team:" + the profile key + ":" + name.
std::string cache_key(framework::App& app, std::string_view name);

// One request to the account service's base address followed by `path`
// ("/..."): the reply decoded as JSON (an empty 2xx body is null), or the
// error text ("not signed in" before any network activity without a session).
Result<Json> get(framework::App& app, std::string_view path);
Result<Json> post(framework::App& app, std::string_view path, const Json& body);
Result<Json> del(framework::App& app, std::string_view path);

// `get` behind the response cache under cache_key(app, name), accepted for 30 s.
Result<Json> cached_get(framework::App& app, std::string_view name, std::string_view path);

// {"currentOrg": the current team (empty text when none), "orgs": the teams};
// picks the first team as current when there is none.
Result<Json> list_orgs(framework::App& app);
Result<Json> create_org(framework::App& app, const std::string& name);
Result<Json> list_invites(framework::App& app);
Result<Json> accept_invite(framework::App& app, const std::string& org_id);
Result<Json> list_members(framework::App& app, const std::string& org_id);
Result<Json> remove_member(framework::App& app, const std::string& org_id, const std::string& uid);
Result<Json> list_org_invites(framework::App& app, const std::string& org_id);
// The role is "editor" when not given.
Result<Json> invite_member(framework::App& app, const std::string& org_id, const std::string& email,
                           const std::optional<std::string>& role);
Result<Json> delete_invite(framework::App& app, const std::string& org_id, const std::string& email);
Result<Json> get_org_usage(framework::App& app, const std::string& org_id);

// Whether the account service recorded the user's onboarding ("completed"
// when it is a boolean, false otherwise).
Result<bool> fetch_onboarded(framework::App& app);
// Records it; a failure is one "[onboarding] ..." line on standard error.
void record_onboarded(framework::App& app);

// Picks a current team in the background when there is none, asking the
// service at most once a minute; reports nothing.
void resolve_current_org(framework::App& app);

}  // namespace teams
