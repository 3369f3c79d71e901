#include "app/agent_host.hpp"

#include <nlohmann/json.hpp>

#include "connectors/connector_config.hpp"
#include "connectors/connectors.hpp"
#include "connectors/registry.hpp"
#include "connectors/resolve.hpp"
#include "connectors/sessions.hpp"
#include "dictation/deliver.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/vad.hpp"
#include "framework/app.hpp"

namespace agent_host {

namespace agent = voice::agent;

std::vector<agent::ConnectorInfo> connector_infos() {
    std::vector<agent::ConnectorInfo> out;
    for (const connectors::registry::Entry& e : connectors::registry::entries()) {
        agent::ConnectorInfo info{e.id, e.spoken_names, e.keywords, {}, {}, std::nullopt, {}};
        for (const auto& d : e.arg_defaults) info.arg_defaults.push_back(d.arg);
        for (const auto& l : e.lookups)
            info.lookups.push_back(agent::Lookup{l.tool, l.arg, l.via, l.copy, l.results, l.match, l.value});
        if (e.name_resolver) {
            const auto& r = *e.name_resolver;
            info.name_resolver =
                agent::NameResolver{r.tool, r.query_arg, r.query_template, r.results, r.name_field, r.noun};
        }
        for (const auto& f : e.config_fields) info.config_labels.emplace_back(f.field, f.label);
        out.push_back(std::move(info));
    }
    return out;
}

const std::vector<agent::ConnectorInfo>& ProgramHost::registry() {
    static const std::vector<agent::ConnectorInfo> infos = connector_infos();
    return infos;
}

namespace {

agent::ToolError tool_error(const connectors::ConnectorError& e) {
    return {e.kind == connectors::ConnectorError::Kind::NeedsAuth, e.user_message()};
}

agent::Risk risk_of(connectors::Risk risk) {
    switch (risk) {
        case connectors::Risk::read: return agent::Risk::read;
        case connectors::Risk::low: return agent::Risk::low;
        case connectors::Risk::medium: return agent::Risk::medium;
        case connectors::Risk::high: return agent::Risk::high;
    }
    return agent::Risk::high;
}

agent::Tool tool_of(const connectors::ToolDescriptor& d) {
    agent::Tool t{d.connector, d.name, d.description, d.input_schema, d.is_read_only, risk_of(d.risk), std::nullopt};
    if (d.verification)
        t.verification = agent::Verification{d.verification->kind == connectors::Verification::Kind::response_field
                                                 ? agent::Verification::Kind::response_field
                                                 : agent::Verification::Kind::read_back,
                                             d.verification->value};
    return t;
}

}  // namespace

std::vector<std::pair<std::string, bool>> ProgramHost::available() {
    std::vector<std::pair<std::string, bool>> out;
    if (client_)
        for (const auto& d : client_->available_connectors()) out.emplace_back(d.id, d.configured);
    return out;
}

agent::Health ProgramHost::health(const std::string& id) {
    if (!client_) return {agent::Health::State::not_configured, {}};
    const connectors::Health h = client_->health_check(id);
    using S = connectors::Health::State;
    switch (h.state) {
        case S::ready: return {agent::Health::State::ready, {}};
        case S::not_configured: return {agent::Health::State::not_configured, {}};
        case S::needs_auth: return {agent::Health::State::needs_auth, h.reason};
        case S::unreachable: return {agent::Health::State::unreachable, h.reason};
        case S::disabled: return {agent::Health::State::disabled, h.reason};
    }
    return {agent::Health::State::unreachable, h.reason};
}

std::expected<std::vector<agent::Tool>, agent::ToolError> ProgramHost::catalog(const std::string& id) {
    if (!client_) return std::unexpected(agent::ToolError{false, id + " isn't connected yet"});
    auto listed = client_->tool_catalog(id);
    if (!listed) return std::unexpected(tool_error(listed.error()));
    std::vector<agent::Tool> out;
    for (const auto& d : *listed) out.push_back(tool_of(d));
    return out;
}

std::expected<agent::Json, agent::ToolError> ProgramHost::invoke(const std::string& id, const std::string& tool,
                                                                 const agent::Json& args, const std::string& key) {
    if (!client_) return std::unexpected(agent::ToolError{false, id + " isn't connected yet"});
    auto result = client_->invoke(id, tool, args, key);
    if (!result) return std::unexpected(tool_error(result.error()));
    return std::move(*result);
}

agent::SavedConfig ProgramHost::saved_config(framework::App& app) { return connectors::config::load_all(app); }

void ProgramHost::fill_missing(framework::App& app, const std::string& id, const agent::Json& schema,
                               agent::Json& args) {
    connectors::config::fill_missing(app, id, schema, args);
}

std::optional<std::string> ProgramHost::pending_name(const agent::Json& args, std::string_view path) {
    return connectors::resolve::pending_name(args, path);
}

std::optional<std::string> ProgramHost::pick_id(const std::vector<agent::Json>& choices, std::string_view name,
                                                std::string_view match_field, std::string_view value_field) {
    return connectors::resolve::pick_id(choices, name, match_field, value_field);
}

void ProgramHost::apply_id(agent::Json& args, std::string_view path, std::string_view id) {
    connectors::resolve::apply(args, path, id);
}

agent::SpeechStats ProgramHost::analyze(std::span<const float> samples) {
    const vad::Stats s = vad::analyze(samples);
    return {s.voiced_ms, s.peak, s.noise, s.ratio, s.cv};
}

std::span<const float> ProgramHost::trim(std::span<const float> samples, float noise) {
    return trim_silence(samples, noise);
}

std::string ProgramHost::stt_error_message(const config::Error& error) { return ::stt_error_message(error); }

agent::Place ProgramHost::captured_place(framework::App& app) {
    const context::AppContext c = captured_context(app);
    return {c.bundle_id, c.app_name, c.window_title, c.tab_url};
}

std::optional<agent::CaretSeen> ProgramHost::captured_caret(framework::App& app) {
    auto caret = ::captured_caret(app);
    if (!caret) return std::nullopt;
    return agent::CaretSeen{caret->role, caret->before, caret->selected, caret->after};
}

std::expected<std::string, std::string> ProgramHost::deliver(framework::App& app, std::string_view raw,
                                                             std::string_view text, std::uint64_t restore_delay_ms) {
    return ::deliver(app, raw, text, "Hands-free", "handsfree", false, 0, restore_delay_ms);
}

void install(framework::App& app, std::shared_ptr<agent::Host> host) {
    app.manage(std::make_shared<agent::Pending>());
    if (!host) {
        auto managed = app.try_state<Connectors>();
        host = std::make_shared<ProgramHost>(managed ? managed->client : nullptr);
    }
    agent::HOST.set([host](framework::App&) { return host; });
}

}  // namespace agent_host
