// The session: the bearer token of the account service and the user record
// the sign-in page handed over. The user record lives in "auth.json" in the
// application data directory (mode 0600); the token lives only in the
// keyring, with a copy in memory. When the keyring refuses the token it is
// kept in memory for this run only (one "[auth] " line says so): a token is
// never written to disk by this program. An "auth.json" of an older version
// that still holds "token" is read, and the token moved into the keyring.
//
// Every account-service call takes its token from `valid_token`; the team and
// record-sync calls hand their responses to `guard`. An expired token (30 s
// before its "exp") or a 401 from those calls signs the user out:
// "auth:expired" and the identity change.
#pragma once

// The session record holds the user record by value; the callers of this
// header all work with JSON themselves.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/config.hpp"

namespace framework {
class App;
}

namespace auth {

// The keyring item of the session's token.
inline constexpr std::string_view KEYRING_SERVICE = "com.corvolin.app";
inline constexpr std::string_view KEYRING_ACCOUNT = "session-token";

struct StoredAuth {
    std::string token;                // bearer token; never logged or shown
    nlohmann::json user = nullptr;    // the user record as supplied (null when none)
};

// The application data directory (created when missing) joined with "auth.json".
std::expected<std::filesystem::path, std::string> auth_path(framework::App& app);

// The stored session: nothing without a readable "auth.json" holding "user",
// or when no token is found (memory copy, keyring item, legacy "token" key).
// No expiry test.
std::optional<StoredAuth> load(framework::App& app);

// Stores the token in the keyring (in memory only when the keyring refuses)
// and writes "auth.json" with the user record, mode 0600 from creation.
std::expected<void, std::string> save(framework::App& app, const StoredAuth& session);

// Drops the memory copy, removes the keyring item and "auth.json"; a missing
// file is success.
std::expected<void, std::string> clear(framework::App& app);

// Whether the token's "exp" (second "."-segment, base64url JSON) lies 30 s
// or less ahead; a token that cannot be read that way never expires.
bool is_expired(std::string_view token);

// The stored token when a session exists and it has not expired; an expired
// one signs the user out (`on_unauthorized`) and gives nothing.
std::optional<std::string> valid_token(framework::App& app);

// Signs the user out on the service's behalf: clear (errors ignored),
// "auth:expired" (null), then `identity::emit_changed`.
void on_unauthorized(framework::App& app);

// The status rule of the team and record-sync calls: 2xx passes the response
// through; 401 signs the user out and fails with "session expired — please
// sign in again"; anything else fails with "request failed (N)".
std::expected<config::HttpResponse, std::string> guard(framework::App& app, const config::HttpResponse& response);
// The same rule as the guard `config::request_json` takes.
config::Guard guard_for(framework::App& app);

// The reply of `get_auth`: null without a session, else {"user": record}.
// Never the token.
nlohmann::json get_auth(framework::App& app);

}  // namespace auth
