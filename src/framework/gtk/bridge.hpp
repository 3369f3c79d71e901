// The page side of the command bridge of the GTK backend: the script injected
// into every page, the scripts that settle a call or deliver an event, and the
// origin rule that decides which pages may use the bridge. No GTK here, so the
// pieces can be tested on their own.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framework::gtk {

// The custom URI scheme the embedded front end is served from.
inline constexpr std::string_view kScheme = "corvolin";
// "corvolin://localhost/": the application's own origin, with the slash.
inline constexpr std::string_view kOriginPrefix = "corvolin://localhost/";
// The name of the script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "corvolin";

// The user script that defines window.__CORVOLIN_IPC__ for the window `label`.
std::string bridge_script(std::string_view label);

// `window.__CORVOLIN_IPC__.__reply(id, ok, value)` with every value JSON-encoded.
// `value_json`: the JSON text of the value (ok) or of the error text.
std::string reply_script(const nlohmann::json& id, bool ok, std::string_view value_json);

// `window.__CORVOLIN_IPC__.__event(name, payload)`; `payload_json` must be JSON text.
std::string event_script(std::string_view name, std::string_view payload_json);

// True when `uri` is on the application's own origin: scheme "corvolin", host
// "localhost", no port and no user information.
bool is_local_uri(std::string_view uri);

// The key of the embedded file a request for `uri` asks for ("/index.html"), or
// nothing when the address is not on the application's own origin. The path
// "/" asks for "/index.html".
std::optional<std::string> asset_key(std::string_view uri);

// One message of the page, decoded: {id, cmd, args}.
struct BridgeMessage {
    std::shared_ptr<nlohmann::json> id;  // echoed in the reply
    std::string command;
    std::shared_ptr<nlohmann::json> args;  // always an object
    std::optional<std::string> error;      // set when the call must be refused (bad args)
};

// Decodes the text the page posted. Nothing when the message is not a call at
// all (not JSON, no id, no command); a call whose args are not an object comes
// back with `error` set so the page hears why.
std::optional<BridgeMessage> parse_message(std::string_view text);

}  // namespace framework::gtk
