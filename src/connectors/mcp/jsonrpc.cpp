#include "connectors/mcp/jsonrpc.hpp"

#include <algorithm>

namespace connectors::mcp::jsonrpc {

namespace {

std::string line(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<bool> hint(const Json& annotations, const char* key) {
    auto it = annotations.find(key);
    if (it == annotations.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::string describe_error(const Json& error) {
    std::string message = "the server answered with an error";
    if (error.is_object()) {
        if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
        if (auto c = error.find("code"); c != error.end() && c->is_number_integer())
            message += " (JSON-RPC error " + std::to_string(c->get<std::int64_t>()) + ")";
    }
    return message;
}

}  // namespace

std::string request(std::int64_t id, std::string_view method, const Json& params) {
    Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return line(m);
}

std::string notification(std::string_view method, const Json& params) {
    Json m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return line(m);
}

std::string reply(const Json& id, const Json& result) {
    return line({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string error_reply(const Json& id, int code, std::string_view message) {
    return line({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

Incoming classify(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        Incoming in;
        in.problem = "a message that is not JSON";
        return in;
    }
    return classify(message);
}

Incoming classify(const Json& message) {
    Incoming in;
    if (!message.is_object()) {
        in.problem = "a message that is not a JSON object";
        return in;
    }
    auto method = message.find("method");
    auto id = message.find("id");
    bool has_id = id != message.end() && !id->is_null();
    if (method != message.end()) {
        if (!method->is_string()) {
            in.problem = "a message whose method is not a string";
            return in;
        }
        in.method = method->get<std::string>();
        if (has_id) {
            in.kind = Incoming::Kind::request;
            in.raw_id = *id;
        } else {
            in.kind = Incoming::Kind::notification;
        }
        return in;
    }
    if (!has_id) {
        in.problem = "a message with neither a method nor an id";
        return in;
    }
    if (id->is_number_integer()) in.id = id->get<std::int64_t>();
    auto result = message.find("result");
    auto error = message.find("error");
    if (error != message.end()) {
        in.kind = Incoming::Kind::response;
        in.error = describe_error(*error);
    } else if (result != message.end()) {
        in.kind = Incoming::Kind::response;
        in.result = *result;
    } else {
        in.problem = "a reply with neither a result nor an error";
    }
    return in;
}

Json initialize_params(std::string_view client_name, std::string_view client_version) {
    return {{"protocolVersion", PROTOCOL_VERSIONS.front()},
            {"capabilities", Json::object()},
            {"clientInfo", {{"name", client_name}, {"version", client_version}}}};
}

std::expected<Initialized, std::string> read_initialize(const Json& result) {
    if (!result.is_object()) return std::unexpected(std::string("the initialize reply is not an object"));
    auto version = result.find("protocolVersion");
    if (version == result.end() || !version->is_string())
        return std::unexpected(std::string("the initialize reply names no protocol version"));
    Initialized out;
    out.protocol_version = version->get<std::string>();
    if (std::find(PROTOCOL_VERSIONS.begin(), PROTOCOL_VERSIONS.end(), out.protocol_version) == PROTOCOL_VERSIONS.end())
        return std::unexpected("the server's protocol version " + out.protocol_version + " is not supported");
    if (auto info = result.find("serverInfo"); info != result.end() && info->is_object()) {
        ServerInfo s;
        if (auto n = info->find("name"); n != info->end() && n->is_string()) s.name = n->get<std::string>();
        if (auto v = info->find("version"); v != info->end() && v->is_string()) s.version = v->get<std::string>();
        out.server = std::move(s);
    }
    return out;
}

std::expected<ToolPage, std::string> read_tool_page(const Json& result) {
    if (!result.is_object()) return std::unexpected(std::string("the tool list is not an object"));
    auto tools = result.find("tools");
    if (tools == result.end() || !tools->is_array())
        return std::unexpected(std::string("the tool list holds no list of tools"));
    ToolPage page;
    for (const auto& t : *tools) {
        if (!t.is_object()) return std::unexpected(std::string("a listed tool is not an object"));
        auto name = t.find("name");
        if (name == t.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
            return std::unexpected(std::string("a listed tool has no name"));
        catalog::ListedTool tool;
        tool.name = name->get<std::string>();
        if (auto d = t.find("description"); d != t.end() && d->is_string()) tool.description = d->get<std::string>();
        if (auto s = t.find("inputSchema"); s != t.end()) tool.input_schema = std::make_shared<const Json>(*s);
        if (auto a = t.find("annotations"); a != t.end() && a->is_object()) {
            tool.has_annotations = true;
            tool.read_only_hint = hint(*a, "readOnlyHint");
            tool.destructive_hint = hint(*a, "destructiveHint");
            tool.idempotent_hint = hint(*a, "idempotentHint");
        }
        page.tools.push_back(std::move(tool));
    }
    if (auto c = result.find("nextCursor"); c != result.end() && !c->is_null()) {
        if (!c->is_string()) return std::unexpected(std::string("the tool list's cursor is not a string"));
        page.next_cursor = c->get<std::string>();
    }
    return page;
}

std::expected<ToolResult, std::string> read_tool_result(const Json& result) {
    if (!result.is_object()) return std::unexpected(std::string("the tool result is not an object"));
    ToolResult out;
    if (auto content = result.find("content"); content != result.end()) {
        if (!content->is_array()) return std::unexpected(std::string("the tool result's content is not a list"));
        for (const auto& item : *content) {
            auto type = item.is_object() ? item.find("type") : item.end();
            if (!item.is_object() || type == item.end() || !type->is_string())
                return std::unexpected(std::string("a content item of the tool result has no type"));
            Content c;
            c.type = type->get<std::string>();
            if (auto text = item.find("text"); c.type == "text" && text != item.end() && text->is_string())
                c.text = text->get<std::string>();
            c.raw = std::make_shared<const Json>(item);
            out.content.push_back(std::move(c));
        }
    }
    if (auto s = result.find("structuredContent"); s != result.end() && !s->is_null())
        out.structured = std::make_shared<const Json>(*s);
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean()) out.is_error = e->get<bool>();
    return out;
}

}  // namespace connectors::mcp::jsonrpc
