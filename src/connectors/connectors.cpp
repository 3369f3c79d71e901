#include "connectors/connectors.hpp"

#include <nlohmann/json.hpp>

#include "base/json_util.hpp"

namespace connectors {

std::string_view name(Risk risk) {
    switch (risk) {
        case Risk::read: return "read";
        case Risk::low: return "low";
        case Risk::medium: return "medium";
        case Risk::high: return "high";
    }
    return "high";
}

std::expected<Risk, std::string> risk_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        for (Risk r : {Risk::read, Risk::low, Risk::medium, Risk::high})
            if (name(r) == s) return r;
        return std::unexpected("unknown variant `" + s + "`, expected one of `read`, `low`, `medium`, `high`");
    }
    return std::unexpected("invalid type: " + json_util::describe(value) +
                           ", expected one of `read`, `low`, `medium`, `high`");
}

std::string default_token_field() { return "token"; }

nlohmann::ordered_json to_json(const Transport& transport) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (const auto* s = std::get_if<Stdio>(&transport)) {
        o["kind"] = "stdio";
        o["command"] = s->command;
        o["args"] = s->args;
        o["secret_env"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : s->secret_env) o["secret_env"][k] = v;
        o["env"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : s->env) o["env"][k] = v;
    } else {
        const auto& h = std::get<Http>(transport);
        o["kind"] = "http";
        o["url"] = h.url;
        o["token_field"] = h.token_field;
    }
    return o;
}

namespace {

StringMap read_string_map(const nlohmann::json& v, const json_util::Where& where) {
    if (!v.is_object()) where.fail("invalid type: " + json_util::describe(v) + ", expected a map");
    StringMap out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out[it.key()] = json_util::as_string(it.value(), where.child(it.key()));
    return out;
}

}  // namespace

std::expected<Transport, std::string> transport_from_json(const nlohmann::json& value) {
    return json_util::read([&]() -> Transport {
        json_util::ObjectReader r(value, "internally tagged enum Transport");
        const auto* kind = r.get("kind");
        if (!kind) json_util::Where{}.fail("missing field `kind`");
        const std::string tag = json_util::as_string(*kind, r.where("kind"));
        if (tag == "stdio") {
            Stdio s;
            const auto* command = r.get("command");
            if (!command) json_util::Where{}.fail("missing field `command`");
            s.command = json_util::as_string(*command, r.where("command"));
            if (const auto* a = r.get("args")) s.args = json_util::as_string_list(*a, r.where("args"));
            if (const auto* m = r.get("secret_env")) s.secret_env = read_string_map(*m, r.where("secret_env"));
            if (const auto* m = r.get("env")) s.env = read_string_map(*m, r.where("env"));
            return s;
        }
        if (tag == "http") {
            Http h;
            const auto* url = r.get("url");
            if (!url) json_util::Where{}.fail("missing field `url`");
            h.url = json_util::as_string(*url, r.where("url"));
            h.token_field = default_token_field();
            if (const auto* t = r.get("token_field")) h.token_field = json_util::as_string(*t, r.where("token_field"));
            return h;
        }
        r.where("kind").fail("unknown variant `" + tag + "`, expected `stdio` or `http`");
    });
}

nlohmann::ordered_json to_json(const Health& health) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    switch (health.state) {
        case Health::State::ready:
            o["state"] = "ready";
            o["tools"] = health.tools;
            o["server"] = health.server;
            break;
        case Health::State::not_configured: o["state"] = "not_configured"; break;
        case Health::State::needs_auth:
            o["state"] = "needs_auth";
            o["reason"] = health.reason;
            break;
        case Health::State::unreachable:
            o["state"] = "unreachable";
            o["reason"] = health.reason;
            break;
        case Health::State::disabled:
            o["state"] = "disabled";
            o["reason"] = health.reason;
            break;
    }
    return o;
}

nlohmann::ordered_json to_json(const SecretField& f) {
    return nlohmann::ordered_json{{"field", f.field}, {"label", f.label}, {"hint", f.hint}};
}

nlohmann::ordered_json to_json(const AdminSetup& a) {
    return nlohmann::ordered_json{{"summary", a.summary},
                                  {"value_label", a.value_label},
                                  {"value", a.value},
                                  {"location", a.location},
                                  {"docs", a.docs}};
}

nlohmann::ordered_json to_json(const Verification& v) {
    if (v.kind == Verification::Kind::response_field)
        return nlohmann::ordered_json{{"kind", "response_field"}, {"pointer", v.value}};
    return nlohmann::ordered_json{{"kind", "read_back"}, {"tool", v.value}};
}

nlohmann::ordered_json to_json(const ToolDescriptor& t) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["connector"] = t.connector;
    o["name"] = t.name;
    o["description"] = t.description;
    o["input_schema"] = t.input_schema ? json_util::to_ordered(*t.input_schema) : nlohmann::ordered_json::object();
    o["is_read_only"] = t.is_read_only;
    o["risk"] = name(t.risk);
    o["idempotent"] = t.idempotent;
    o["verification"] = t.verification ? to_json(*t.verification) : nlohmann::ordered_json(nullptr);
    return o;
}

nlohmann::ordered_json to_json(const ConnectorDescriptor& d) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = d.id;
    o["name"] = d.name;
    o["description"] = d.description;
    o["configured"] = d.configured;
    o["max_risk"] = name(d.max_risk);
    o["required_secrets"] = nlohmann::ordered_json::array();
    for (const auto& s : d.required_secrets) o["required_secrets"].push_back(to_json(s));
    o["config_fields"] = nlohmann::ordered_json::array();
    for (const auto& f : d.config_fields) o["config_fields"].push_back(config::to_json(f));
    o["config"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : d.config) o["config"][k] = v;
    o["keywords"] = d.keywords;
    o["unavailable"] = d.unavailable ? nlohmann::ordered_json(*d.unavailable) : nlohmann::ordered_json(nullptr);
    o["availability"] = d.availability;
    o["scopes"] = d.scopes;
    o["admin_setup"] = d.admin_setup ? to_json(*d.admin_setup) : nlohmann::ordered_json(nullptr);
    return o;
}

std::string ConnectorError::user_message() const {
    switch (kind) {
        case Kind::Unknown: return connector + " isn't a connector CorvoLin knows";
        case Kind::Disabled: return "Connectors are turned off in settings";
        case Kind::NotConfigured: return connector + " isn't connected yet";
        case Kind::NeedsAuth: return connector + " rejected your credentials \u2014 " + reason;
        case Kind::Unreachable: return "Couldn't reach " + connector + " \u2014 " + reason;
        case Kind::UnknownTool: return connector + " has no tool called " + tool;
        case Kind::ToolFailed: return connector + "'s " + tool + " failed \u2014 " + message;
        case Kind::Timeout: return connector + "'s " + tool + " took too long and was cancelled";
    }
    return connector;
}

}  // namespace connectors
