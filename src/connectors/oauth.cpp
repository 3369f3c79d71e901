#include "connectors/oauth.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>
#include <cerrno>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "account/auth.hpp"
#include "base/base64.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "connectors/catalog.hpp"
#include "connectors/connector_config.hpp"
#include "connectors/registry.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "platform/process.hpp"
#include "store/cache.hpp"
#include "store/config.hpp"

namespace connectors::oauth {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// The application of the availability check, held by its lifeline so that
// a check after the application has gone finds no session instead of a
// dangling handle.
std::mutex APP_MUTEX;
std::weak_ptr<lifeline::Lifeline> APP;

std::optional<std::string> session_token() {
    std::shared_ptr<lifeline::Lifeline> line;
    {
        std::lock_guard lock(APP_MUTEX);
        line = APP.lock();
    }
    std::optional<std::string> token;
    if (line) line->with([&](framework::App& app) { token = auth::valid_token(app); });
    return token;
}

const std::string SIGN_IN_FIRST = "Sign in to connect a tool \u2014 the connection is stored to your account.";

std::string connector_url(std::string_view id, std::string_view rest) {
    return ::config::sync_base() + "/v1/connectors/" + std::string(id) + std::string(rest);
}

std::expected<::config::HttpResponse, ::config::Error> send(const ::config::HttpClient& client, std::string method,
                                                            std::string url, const std::string& token,
                                                            std::chrono::seconds timeout,
                                                            std::optional<std::string> body = std::nullopt) {
    ::config::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.bearer = token;
    request.json_body = std::move(body);
    request.timeout = timeout;
    return client.send(request);
}

bool is_2xx(long status) { return status >= 200 && status < 300; }

// Only a web address goes to the opener: https, or plain http to this
// machine (a local sign-in page). Anything else could make the opener start
// a program or open a file.
bool openable(std::string_view url) {
    if (url.starts_with("https://")) return url.size() > 8;
    for (std::string_view local : {"http://127.0.0.1", "http://localhost"}) {
        if (!url.starts_with(local)) continue;
        const auto rest = url.substr(local.size());
        if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
    return false;
}

// A listening socket on 127.0.0.1 and its port (0 when it cannot be read);
// -1 when none could be made.
std::pair<int, int> bind_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, 0};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {fd, 0};
    return {fd, ntohs(a.sin_port)};
}

// The debug form of a connector error, for the log.
std::string describe(const ConnectorError& e) {
    static constexpr const char* KINDS[] = {"Unknown",     "Disabled",    "NotConfigured", "NeedsAuth",
                                            "Unreachable", "UnknownTool", "ToolFailed",    "Timeout"};
    std::string out = KINDS[static_cast<int>(e.kind)];
    out += " { connector: " + Json(e.connector).dump();
    if (!e.reason.empty()) out += ", reason: " + Json(e.reason).dump();
    if (!e.tool.empty()) out += ", tool: " + Json(e.tool).dump();
    if (!e.message.empty()) out += ", message: " + Json(e.message).dump();
    return out + " }";
}

void token_thread(const std::shared_ptr<lifeline::Lifeline>& line, const std::string& id) {
    auto token = await_broker_token(line, id);
    if (!token && token.error().empty()) return;  // the application has gone
    line->with([&](framework::App& app) {
        if (token)
            finish(app, id, *token);
        else
            fail(app, id, token.error());
    });
}

}  // namespace

OrderedJson to_json(const Availability& a) {
    OrderedJson o = OrderedJson::object();
    o["connector"] = a.connector;
    o["flow"] = a.flow;
    o["available"] = a.available;
    o["reason"] = a.reason;
    return o;
}

void remember_app(framework::App& app) {
    std::lock_guard lock(APP_MUTEX);
    // Set once for the life of the application.
    if (auto held = APP.lock(); held && held->alive()) return;
    APP = lifeline::of(app);
}

std::expected<Json, std::string> broker_readiness() {
    auto token = session_token();
    if (!token) return std::unexpected(SIGN_IN_FIRST);
    auto client = ::config::http_client();
    if (!client) return std::unexpected(client.error());
    auto reply = send(*client, "GET", ::config::sync_base() + "/v1/connectors/oauth", *token, READINESS_TIMEOUT);
    if (!reply || !is_2xx(reply->status))
        return std::unexpected(std::string("Couldn't reach CorvoLin to check how to connect."));
    try {
        return Json::parse(reply->body);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Availability availability(std::string_view id) {
    Availability a;
    a.connector = std::string(id);
    auto readiness = cache::get(cache::OAUTH_READINESS_KEY, cache::OAUTH_READINESS_MAX_AGE);
    if (!readiness) {
        auto fetched = broker_readiness();
        if (!fetched) {
            a.reason = fetched.error();
            return a;
        }
        cache::put(std::string(cache::OAUTH_READINESS_KEY), *fetched);
        readiness = std::move(*fetched);
    }
    const Json* list =
        readiness->is_object() && readiness->contains("connectors") ? &(*readiness)["connectors"] : nullptr;
    if (list && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_object() || !entry.contains("connector") || entry["connector"] != Json(a.connector)) continue;
            const auto flow = entry.value("flow", Json());
            a.flow = flow == "static" || flow == "discovered" ? flow.get<std::string>() : "none";
            const auto available = entry.value("available", Json());
            a.available = available.is_boolean() && available.get<bool>();
            const auto reason = entry.value("reason", Json());
            a.reason = reason.is_string() ? reason.get<std::string>() : "";
            return a;
        }
    }
    a.reason = a.connector + " can't be connected with one click yet.";
    return a;
}

std::expected<std::string, std::string> start_broker_flow(framework::App& app, std::string_view id) {
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(SIGN_IN_FIRST);
    auto [listener, port] = bind_loopback();
    auto fail_with = [fd = listener](std::string text) -> std::expected<std::string, std::string> {
        if (fd >= 0) ::close(fd);
        return std::unexpected(std::move(text));
    };

    auto client = ::config::http_client();
    if (!client) return fail_with(client.error());
    Json request = {{"focus_port", port > 0 ? Json(port) : Json(nullptr)}};
    auto reply = send(*client, "POST", connector_url(id, "/oauth/start"), *token, START_TIMEOUT, request.dump());
    if (!reply) return fail_with("Couldn't start the connection: " + reply.error().text);
    Json body = Json::parse(reply->body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    if (!is_2xx(reply->status)) {
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            return fail_with(body["error"].get<std::string>());
        return fail_with("Couldn't start the connection.");
    }
    const Json url = body.is_object() ? body.value("authorize_url", Json()) : Json();
    if (!url.is_string() || !openable(url.get_ref<const std::string&>()))
        return fail_with("The connection service didn't return a sign-in link.");
    const std::string address = url.get<std::string>();
    auto opened = platform::process::spawn_detached({platform::process::opener_program(), address});
    if (!opened) return fail_with("Couldn't open your browser: " + opened.error());

    if (listener >= 0)
        lifeline::start(app, "oauth-focus", [listener](const std::shared_ptr<lifeline::Lifeline>& line) {
            focus_listener(line, listener);
        });
    lifeline::start(app, "oauth-token", [id = std::string(id)](const std::shared_ptr<lifeline::Lifeline>& line) {
        token_thread(line, id);
    });
    diag::out("[oauth] " + std::string(id) + ": brokered flow started");
    return address;
}

void focus_main_window(framework::App& app) {
    auto* window = app.window("main");
    if (!window) return;
    window->show();
    window->unminimize();
    window->set_focus();
}

void focus_listener(const std::shared_ptr<lifeline::Lifeline>& line, int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = clk::now() + FLOW_LIMIT;
    auto interrupt = line->interrupt();
    while (clk::now() < deadline) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            // An accepted socket starts blocking; the read waits 2 s at most.
            timeval wait{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[2048];
            [[maybe_unused]] auto got = ::recv(c, buf, sizeof buf, 0);
            std::string_view rest = FOCUS_ANSWER;
            while (!rest.empty()) {
                auto n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            line->post(focus_main_window);
            ::close(c);
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!clk::sleep_for(LISTENER_POLL, *interrupt)) break;
    }
    ::close(fd);
}

TokenMap token_map(const Json& reply) {
    TokenMap out;
    out["token"] = reply.value("access_token", std::string());
    const Json extra = reply.value("extra", Json());
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) out[key] = value.get<std::string>();
    return out;
}

std::expected<TokenMap, std::string> await_broker_token(const std::shared_ptr<lifeline::Lifeline>& line,
                                                        std::string_view id) {
    auto client = ::config::http_client();
    if (!client) return std::unexpected(client.error());
    const auto deadline = clk::now() + FLOW_LIMIT;
    auto interrupt = line->interrupt();
    const std::string url = connector_url(id, "/token");
    while (clk::now() < deadline) {
        // The application going ends the wait; nobody hears its outcome then.
        if (!clk::sleep_for(POLL_INTERVAL, *interrupt)) return std::unexpected(std::string());
        std::optional<std::string> token;
        if (!line->with([&](framework::App& app) { token = auth::valid_token(app); }))
            return std::unexpected(std::string());
        if (!token) return std::unexpected(std::string("You were signed out before the connection finished."));
        auto reply = send(*client, "GET", url, *token, TOKEN_TIMEOUT);
        if (!reply || !is_2xx(reply->status)) continue;
        Json body = Json::parse(reply->body, nullptr, false);
        if (!body.is_object()) continue;
        const Json access = body.value("access_token", Json());
        if (access.is_string() && !access.get_ref<const std::string&>().empty()) return token_map(body);
    }
    return std::unexpected(std::string("You didn't finish approving in time \u2014 try connecting again."));
}

std::optional<std::string> site_id(std::string_view jwt) {
    const auto first = jwt.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = jwt.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    // Padding is allowed but not needed.
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = base64::decode_url(payload);
    if (!bytes) return std::nullopt;
    Json claims = Json::parse(*bytes, nullptr, false);
    if (!claims.is_object() || !claims.contains("aud") || !claims["aud"].is_array()) return std::nullopt;
    static constexpr std::string_view MARK = "::site/";
    for (const auto& aud : claims["aud"]) {
        if (!aud.is_string()) continue;
        const auto& text = aud.get_ref<const std::string&>();
        const auto at = text.rfind(MARK);
        if (at == std::string::npos) continue;
        std::string site = text.substr(at + MARK.size());
        if (site.empty()) return std::nullopt;
        return site;
    }
    return std::nullopt;
}

void fail(framework::App& app, std::string_view id, std::string_view sentence) {
    diag::err("[oauth] " + std::string(id) + ": " + std::string(sentence));
    OrderedJson payload = OrderedJson::object();
    payload["connector"] = std::string(id);
    payload["message"] = std::string(sentence);
    payload["ok"] = false;
    app.emit("connector:oauth", payload);
}

void finish(framework::App& app, std::string_view id_view, const TokenMap& fields) {
    const std::string id(id_view);
    for (const auto& [field, value] : fields) {
        if (auto stored = tokens::set(id, field, value); !stored) return fail(app, id, stored.error());
    }
    const auto* entry = registry::find(id);
    const auto& probe = entry ? entry->site_probe : std::nullopt;
    if (probe) {
        auto token = fields.find("token");
        auto site = token != fields.end() ? site_id(token->second) : std::nullopt;
        if (site) {
            // The token's audience is read unchecked: it only preselects the
            // site, which the probe below proves.
            auto saved = config::set(app, id, {{probe->setting, *site}});
            if (saved)
                diag::out("[oauth] " + id + ": site " + *site);
            else
                diag::err("[oauth] " + id + ": couldn't store the site id \u2014 " + saved.error());
        } else {
            diag::out("[oauth] " + id + ": no site id in the token; leaving " + probe->setting + " unset");
        }
    }

    auto state = app.try_state<Connectors>();
    if (!state || !state->client) return fail(app, id, "the connector state is unavailable");
    auto& client = *state->client;
    client.reset(id);
    const Health health = client.health_check(id);
    if (health.state != Health::State::ready) {
        (void)tokens::clear(id);
        return fail(app, id, "Those credentials were accepted by the provider but CorvoLin couldn't use them");
    }
    if (probe && !probe->tool.empty()) {
        Json schema = nullptr;
        if (auto tools = client.tool_catalog(id)) {
            const std::string wanted = text_util::ascii_lower(probe->tool);
            for (const auto& t : *tools)
                if (text_util::ascii_lower(t.name) == wanted) {
                    if (t.input_schema) schema = *t.input_schema;
                    break;
                }
        }
        Json args = Json::object();
        config::fill_missing(app, id, schema, args);
        auto probed = client.invoke(id, probe->tool, args, "");
        if (!probed) {
            diag::out("[oauth] " + id + ": post-connect probe failed \u2014 " + describe(probed.error()));
            (void)tokens::clear(id);
            (void)config::clear(app, id);
            return fail(app, id, probe->message);
        }
    }
    diag::out("[oauth] " + id + ": connected");
    OrderedJson payload = OrderedJson::object();
    payload["connector"] = id;
    payload["health"] = to_json(health);
    payload["ok"] = true;
    app.emit("connector:oauth", payload);
}

void forget_remote(framework::App& app, std::string_view id) {
    auto token = auth::valid_token(app);
    if (!token) return;
    auto client = ::config::http_client();
    if (!client) return;
    const std::string who = "[oauth] " + std::string(id) + ": ";
    auto reply = send(*client, "DELETE", connector_url(id, "/token"), *token, FORGET_TIMEOUT);
    if (!reply)
        diag::err(who + "couldn't reach the server to forget it \u2014 " + reply.error().text);
    else if (is_2xx(reply->status))
        diag::out(who + "forgotten server-side");
    else
        diag::err(who + "server declined to forget (" + ::config::status_text(reply->status) + ")");
}

}  // namespace connectors::oauth
