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
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace framework {
class App;
}

namespace auth {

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
void await_signin(framework::App& app, std::string state, int listener);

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
