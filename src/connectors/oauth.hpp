// One-click connecting: the account service runs the OAuth exchange with the
// outside service; the program asks whether a connector supports it, starts a
// flow, opens the returned sign-in address in the browser, then polls for the
// finished token, stores it, checks the connector and reports the outcome as
// "connector:oauth". A loopback listener whose port the flow carries brings
// the main window forward when anything connects to it. Client secrets and
// authorisation codes never reach the program.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framework {
class App;
}
namespace lifeline {
class Lifeline;
}

namespace connectors::oauth {

struct Availability {
    std::string connector;
    std::string flow = "none";  // "static", "discovered" or "none"
    bool available = false;
    std::string reason;
};
nlohmann::ordered_json to_json(const Availability& a);

// Field name → value, from a token reply.
using TokenMap = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds READINESS_TIMEOUT{10};
inline constexpr std::chrono::seconds START_TIMEOUT{20};
inline constexpr std::chrono::seconds TOKEN_TIMEOUT{10};
inline constexpr std::chrono::seconds FORGET_TIMEOUT{10};
inline constexpr std::chrono::seconds POLL_INTERVAL{2};
inline constexpr std::chrono::seconds FLOW_LIMIT{300};
inline constexpr std::chrono::milliseconds LISTENER_POLL{200};
// What the loopback listener answers (98 bytes).
inline constexpr std::string_view FOCUS_ANSWER =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\n\r\nok";

// Keeps the application handle for the availability check; set once.
void remember_app(framework::App& app);

// Never fails: problems become the reason.
Availability availability(std::string_view id);
// The readiness list, fetched without the cache.
std::expected<nlohmann::json, std::string> broker_readiness();

// Starts a flow: asks the account service, opens the sign-in address, starts
// the focus listener and the token wait. The sign-in address, or the
// sentence for the user.
std::expected<std::string, std::string> start_broker_flow(framework::App& app, std::string_view id);

// Shows, unminimizes and focuses the "main" window (on the main thread).
void focus_main_window(framework::App& app);
// Serves one connection on the listening socket `fd` (non-blocking polls
// until FLOW_LIMIT), then closes it.
void focus_listener(const std::shared_ptr<lifeline::Lifeline>& line, int fd);

// Polls for the finished token until FLOW_LIMIT.
std::expected<TokenMap, std::string> await_broker_token(const std::shared_ptr<lifeline::Lifeline>& line,
                                                        std::string_view id);
// The token map of a token reply (its `access_token` already checked).
TokenMap token_map(const nlohmann::json& reply);
// The site id in the `aud` claim of a JWT ("…::site/{id}"), or nothing.
std::optional<std::string> site_id(std::string_view jwt);

// Stores the token, checks the connector and reports the outcome.
void finish(framework::App& app, std::string_view id, const TokenMap& tokens);
// Logs and reports a failed flow.
void fail(framework::App& app, std::string_view id, std::string_view sentence);
// Asks the account service to forget the connector's brokered token; logs only.
void forget_remote(framework::App& app, std::string_view id);

}  // namespace connectors::oauth
