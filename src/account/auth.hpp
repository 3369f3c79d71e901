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

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/config.hpp"

namespace lifeline {
class Lifeline;
}
namespace framework {
class App;
}

namespace auth {

// The keyring item of the session's token.
inline constexpr std::string_view KEYRING_SERVICE = "com.corvolin.app";
inline constexpr std::string_view KEYRING_ACCOUNT = "session-token";

struct StoredAuth {
    std::string token;              // bearer token; never logged or shown
    nlohmann::json user = nullptr;  // the user record as supplied (null when none)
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

// The status rule of the team and record-sync calls: 2xx passes; 401 signs
// the user out and fails with "session expired — please sign in again";
// anything else fails with "request failed (N)".
std::expected<void, std::string> guard(framework::App& app, const config::HttpResponse& response);
// The same rule as the guard `config::request_json` takes.
config::Guard guard_for(framework::App& app);

// How a sign-out announces the identity change (`identity::emit_changed`).
// The identity module builds on the session and installs its announcement
// here as the program starts, so the session never includes it; without one
// a sign-out announces only "auth:expired".
using IdentityChanged = void (*)(framework::App&);
void set_identity_changed(IdentityChanged announce);

// The reply of `get_auth`: null without a session, else {"user": record}.
// Never the token.
nlohmann::json get_auth(framework::App& app);


// ---- Browser sign-in (auth_signin.cpp).
//
// Browser sign-in: a one-shot HTTP listener on 127.0.0.1 at a port the system
// picks, a random state, and the sign-in page opened in the user's browser.
// When the user has signed in, the page sends the browser back to the loopback
// port with the state, the bearer token and the user record; the responder
// thread answers with a small page, stores the session, tells the front end
// ("auth:signed-in" / "auth:signin-failed"), brings the main window forward
// and starts the after-sign-in work. An attempt waits at most 300 s.
//
// The browser is started through the opener program (CORVOLIN_OPENER, default
// "xdg-open") with the address as its only argument.


// How long an attempt waits for the browser to come back.
inline constexpr auto SIGNIN_DEADLINE = std::chrono::seconds(300);

inline constexpr std::string_view SIGNIN_EXPIRED_MESSAGE =
    "That sign-in link had already expired. Please click Sign in again.";
inline constexpr std::string_view SIGNIN_STORAGE_MESSAGE =
    "Your sign-in couldn't be saved on this computer. Please click Sign in again.";

// Opens the loopback listener, starts the responder and opens the sign-in
// page. `method` "email" (exactly) asks for e-mail sign-in, anything else for
// Google; `mode` "login" (exactly) for signing in, anything else for signing up.
// Returns once the opener has exited; the outcome arrives as events.
std::expected<void, std::string> start_google_signin(framework::App& app, const std::optional<std::string>& method,
                                                     const std::optional<std::string>& mode);

// The responder's body: owns the listening socket `listener` and closes it.
// It waits without the application; the answer is handled while it lives.
void await_signin(const std::shared_ptr<lifeline::Lifeline>& line, std::string state, int listener);

// Adopts signed-out data, picks a current team and asks for the syncs.
void after_signin(framework::App& app);

// The sign-in page's address for one attempt (values inserted as they are).
std::string signin_url(std::string_view base, unsigned port, std::string_view state,
                       const std::optional<std::string>& method, const std::optional<std::string>& mode);

// Fills the buffer with cryptographically random bytes; false when it can't.
using RandomFill = std::function<bool(std::span<unsigned char>)>;
bool system_random(std::span<unsigned char> out);
// 32 lowercase hexadecimal digits from 16 random bytes, or
// "couldn't make a sign-in state: no system randomness".
std::expected<std::string, std::string> make_state(const RandomFill& fill = system_random);

// The second piece of the first line of a request (the target).
std::optional<std::string> request_target(std::string_view text);
// key=value pairs split at "&", percent-decoded; the last of a key wins.
std::map<std::string, std::string> parse_query(std::string_view query);
// "+" is a space, "%XX" a byte, a "%" without two hex digits stays; invalid
// UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Writes one complete HTTP/1.1 answer with "Connection: close".
void respond(int connection, std::string_view status, std::string_view body);

// Shows, unminimises and focuses the main window (posted to the main thread).
void bring_app_forward(framework::App& app);

// The pages answered to the browser.
std::string signed_in_page();
std::string expired_page();
std::string storage_failed_page();

}  // namespace auth
