#include "connectors/sessions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "connectors/catalog.hpp"
#include "connectors/mcp/client.hpp"
#include "connectors/registry.hpp"
#include "connectors/remote.hpp"
#include "connectors/tokens.hpp"
#include "framework/async.hpp"

namespace connectors::mcp {

using Json = nlohmann::json;
using Kind = ConnectorError::Kind;

namespace {

ConnectorError error(Kind kind, std::string_view id, std::string reason = {}) {
    ConnectorError e;
    e.kind = kind;
    e.connector = std::string(id);
    e.reason = std::move(reason);
    return e;
}

ConnectorError unreachable(std::string_view id, std::string reason) {
    return error(Kind::Unreachable, id, std::move(reason));
}

const std::string RUNTIME_UNAVAILABLE = "the MCP runtime is unavailable";

// The library words a request that ran out of time "... no response within
// 20s"; a failure noticed only at the deadline is a time-out too.
bool timed_out(std::string_view error, std::string_view limit, clk::MonoTime deadline) {
    return error.ends_with("no response within " + std::string(limit)) || clk::now() >= deadline;
}

// ["A", "B"]
std::string name_list(const StringMap& secret_env) {
    std::string out = "[";
    for (const auto& [name, field] : secret_env) {
        if (out.size() > 1) out += ", ";
        out += "\"" + name + "\"";
    }
    return out + "]";
}

}  // namespace

ConnectorError classify_open_error(std::string_view id, std::string_view text) {
    const std::string lower = text_util::ascii_lower(text);
    static constexpr std::array<std::string_view, 6> AUTH = {"401",          "403",        "unauthor",
                                                             "invalid_auth", "not_authed", "token"};
    for (auto word : AUTH)
        if (lower.find(word) != std::string::npos)
            return error(Kind::NeedsAuth, id, "the server rejected the stored credentials");
    return unreachable(id, std::string(text));
}

std::string server_name(const Client& session) {
    const auto& info = session.server_info();
    if (!info) return "unidentified";
    return info->name + " " + info->version;
}

std::string idempotency_key(std::string_view turn, unsigned step) {
    return std::string(turn) + ":" + std::to_string(step);
}

std::string result_text(const std::vector<Content>& content) {
    std::string out;
    bool first = true;
    for (const auto& item : content) {
        if (item.type != "text" || !item.text) continue;
        if (!first) out += '\n';
        out += *item.text;
        first = false;
    }
    return out;
}

Json parsed_text(const std::vector<Content>& content) {
    std::string text = result_text(content);
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) return parsed;
    return Json(std::move(text));
}

std::expected<Session, ConnectorError> McpConnectors::open(std::string_view id, const Transport& transport) {
    Server server;
    std::string command;  // for a child that cannot be started
    if (const auto* stdio = std::get_if<Stdio>(&transport)) {
        StdioServer s{stdio->command, stdio->args, {}};
        for (const auto& [name, value] : stdio->env) s.env.emplace_back(name, value);
        for (const auto& [name, field] : stdio->secret_env) {
            auto secret = tokens::get(id, field);
            if (!secret) return std::unexpected(error(Kind::NotConfigured, id));
            s.env.emplace_back(name, std::move(*secret));
        }
        diag::out("[connectors] " + std::string(id) + ": spawning `" + stdio->command + "` with env " +
                  name_list(stdio->secret_env));
        command = stdio->command;
        server = std::move(s);
    } else {
        const auto& http = std::get<Http>(transport);
        const std::string field = http.token_field.empty() ? default_token_field() : http.token_field;
        auto token = tokens::get(id, field);
        if (!token) return std::unexpected(error(Kind::NotConfigured, id));
        diag::out("[connectors] " + std::string(id) + ": connecting to " + http.url);
        server = HttpServer{http.url, std::move(*token)};
    }

    const auto deadline = clk::now() + OPEN_LIMIT;
    auto client = Client::open(server, Options{"CorvoLin", "0.2.0", std::string(id)}, OPEN_LIMIT);
    if (client) return std::move(*client);
    const std::string& text = client.error();
    if (!command.empty() && text.starts_with("failed to start ")) {
        // "failed to start PROGRAM: REASON" from the process layer.
        const std::string prefix = "failed to start " + command + ": ";
        std::string reason = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
        return std::unexpected(unreachable(id, "couldn't start `" + command + "`: " + reason));
    }
    if (text == RUNTIME_UNAVAILABLE) return std::unexpected(unreachable(id, text));
    if (timed_out(text, "30s", deadline)) return std::unexpected(unreachable(id, "no response within 30s"));
    return std::unexpected(classify_open_error(id, text));
}

void McpConnectors::forget(std::string_view id, bool announce) {
    Session dropped;  // closed after the lock is released
    {
        std::lock_guard lock(sessions_mutex_);
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            dropped = std::move(it->second);
            sessions_.erase(it);
        }
    }
    if (dropped && announce) diag::out("[connectors] " + std::string(id) + ": session closed");
    std::lock_guard lock(tools_mutex_);
    if (auto it = tools_.find(id); it != tools_.end()) tools_.erase(it);
}

std::optional<Session> McpConnectors::held(std::string_view id) {
    Session found;
    {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return std::nullopt;
        found = it->second;
    }
    if (!found->ended()) return found;
    // The server has gone: keeping its session would answer health checks
    // from the cached tools while every call fails. Only the session that
    // ended is dropped, not one another caller stored meanwhile.
    bool dropped = false;
    {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(id);
        if (it != sessions_.end() && it->second == found) {
            sessions_.erase(it);
            dropped = true;
        }
    }
    if (dropped) {
        diag::out("[connectors] " + std::string(id) + ": the server has gone; session dropped");
        std::lock_guard lock(tools_mutex_);
        if (auto it = tools_.find(id); it != tools_.end()) tools_.erase(it);
    }
    return std::nullopt;
}

void McpConnectors::reset(std::string_view id) { forget(id, true); }

std::expected<Session, ConnectorError> McpConnectors::session(std::string_view id) {
    if (!catalog::is_known(id)) return std::unexpected(error(Kind::Unknown, id));
    if (auto live = held(id)) return std::move(*live);
    if (!tokens::is_configured(id)) return std::unexpected(error(Kind::NotConfigured, id));
    if (auto reason = remote::disabled_reason(id)) return std::unexpected(unreachable(id, *reason));
    auto transport = catalog::default_transport(id);
    if (!transport) return std::unexpected(unreachable(id, "CorvoLin doesn't have an MCP server for it yet"));
    if (!runtime::RT()) return std::unexpected(unreachable(id, RUNTIME_UNAVAILABLE));

    const std::string name(id);
    diag::out("[connectors] " + name + ": connecting");
    const auto start = clk::now();
    auto opened = open(id, *transport);
    if (!opened) return std::unexpected(opened.error());
    diag::out("[connectors] " + name + ": connected in " + std::to_string(clk::ms_since(start)) +
              "ms (server: " + server_name(**opened) + ")");

    Session kept;
    {
        std::lock_guard lock(sessions_mutex_);
        // The first session stored wins; a later one is closed below when
        // `opened` goes.
        auto [it, inserted] = sessions_.try_emplace(name, *opened);
        kept = it->second;
    }
    return kept;
}

std::vector<ConnectorDescriptor> McpConnectors::available_connectors() {
    auto out = catalog::all_descriptors();
    for (auto& d : out) {
        d.configured = tokens::is_configured(d.id);
        const auto* entry = registry::find(d.id);
        d.config_fields = entry ? entry->config_fields : std::vector<config::ConfigField>{};
    }
    return out;
}

std::expected<std::vector<ToolDescriptor>, ConnectorError> McpConnectors::tool_catalog(std::string_view id) {
    // A cached list stands only while its session lives.
    (void)held(id);
    {
        std::lock_guard lock(tools_mutex_);
        if (auto it = tools_.find(id); it != tools_.end()) return it->second;
    }
    auto live = session(id);
    if (!live) return std::unexpected(live.error());
    if (!runtime::RT()) return std::unexpected(unreachable(id, RUNTIME_UNAVAILABLE));

    const auto deadline = clk::now() + LIST_LIMIT;
    auto listed = (*live)->list_tools(LIST_LIMIT);
    if (!listed) {
        if ((*live)->ended()) (void)held(id);
        if (timed_out(listed.error(), "20s", deadline)) {
            auto e = error(Kind::Timeout, id);
            e.tool = "tools/list";
            return std::unexpected(e);
        }
        return std::unexpected(classify_open_error(id, listed.error()));
    }
    auto tools = catalog::tool_descriptors(id, *listed);
    std::size_t read_only = 0, high = 0;
    for (const auto& t : tools) {
        read_only += t.is_read_only ? 1 : 0;
        high += t.risk == Risk::high ? 1 : 0;
    }
    diag::out("[connectors] " + std::string(id) + ": " + std::to_string(tools.size()) + " tools (" +
              std::to_string(read_only) + " read-only, " + std::to_string(high) + " high-risk)");
    {
        std::lock_guard lock(tools_mutex_);
        tools_.insert_or_assign(std::string(id), tools);
    }
    return tools;
}

std::expected<Json, ConnectorError> McpConnectors::invoke(std::string_view connector, std::string_view tool,
                                                          const Json& arguments, std::string_view key) {
    const std::string where = "[connectors] " + std::string(connector) + "/" + std::string(tool) + ": ";
    if (!key.empty()) {
        std::shared_ptr<const Json> recorded;
        {
            std::lock_guard lock(ledger_mutex_);
            auto it = std::find_if(ledger_.begin(), ledger_.end(), [&](const auto& p) { return p.first == key; });
            if (it != ledger_.end()) recorded = it->second;
        }
        if (recorded) {
            diag::out(where + "replayed from the idempotency ledger");
            return *recorded;
        }
    }

    // The tool must be listed; the cached list is looked at in place.
    bool listed = false, cached = false;
    (void)held(connector);
    {
        std::lock_guard lock(tools_mutex_);
        if (auto it = tools_.find(connector); it != tools_.end()) {
            cached = true;
            listed = std::any_of(it->second.begin(), it->second.end(), [&](const auto& t) { return t.name == tool; });
        }
    }
    if (!cached) {
        auto tools = tool_catalog(connector);
        if (!tools) return std::unexpected(tools.error());
        listed = std::any_of(tools->begin(), tools->end(), [&](const auto& t) { return t.name == tool; });
    }
    if (!listed) {
        auto e = error(Kind::UnknownTool, connector);
        e.tool = std::string(tool);
        return std::unexpected(e);
    }

    auto live = session(connector);
    if (!live) return std::unexpected(live.error());
    if (!runtime::RT()) return std::unexpected(unreachable(connector, RUNTIME_UNAVAILABLE));

    Json meta;
    if (!key.empty()) meta = Json{{std::string(IDEMPOTENCY_META), std::string(key)}};
    const auto start = clk::now();
    const auto deadline = start + CALL_LIMIT;
    auto result = (*live)->call_tool(tool, arguments, key.empty() ? nullptr : &meta, CALL_LIMIT);
    if (!result) {
        if ((*live)->ended()) (void)held(connector);
        if (timed_out(result.error(), "20s", deadline)) {
            auto e = error(Kind::Timeout, connector);
            e.tool = std::string(tool);
            return std::unexpected(e);
        }
        auto classified = classify_open_error(connector, result.error());
        if (classified.kind == Kind::NeedsAuth) return std::unexpected(classified);
        auto e = error(Kind::ToolFailed, connector);
        e.tool = std::string(tool);
        e.message = classified.user_message();
        return std::unexpected(e);
    }
    if (result->is_error) {
        auto e = error(Kind::ToolFailed, connector);
        e.tool = std::string(tool);
        e.message = result_text(result->content);
        return std::unexpected(e);
    }
    Json value = result->structured ? *result->structured : parsed_text(result->content);
    diag::out(where + "ok in " + std::to_string(clk::ms_since(start)) + "ms");

    if (!key.empty()) {
        auto copy = std::make_shared<const Json>(value);
        std::lock_guard lock(ledger_mutex_);
        ledger_.emplace_back(std::string(key), std::move(copy));
        while (ledger_.size() > LEDGER_SIZE) ledger_.pop_front();
    }
    return value;
}

Health McpConnectors::health_check(std::string_view id) {
    Health h;
    if (!catalog::is_known(id)) {
        h.state = Health::State::disabled;
        h.reason = std::string(id) + " isn't a connector CorvoLin knows";
        return h;
    }
    if (!tokens::is_configured(id)) {
        h.state = Health::State::not_configured;
        return h;
    }
    auto tools = tool_catalog(id);
    if (tools) {
        h.state = Health::State::ready;
        h.tools = tools->size();
        auto live = held(id);
        h.server = live ? server_name(**live) : "unidentified";
        return h;
    }
    switch (tools.error().kind) {
        case Kind::NotConfigured: h.state = Health::State::not_configured; break;
        case Kind::NeedsAuth:
            h.state = Health::State::needs_auth;
            h.reason = tools.error().reason;
            break;
        default:
            h.state = Health::State::unreachable;
            h.reason = tools.error().user_message();
            break;
    }
    return h;
}

}  // namespace connectors::mcp
