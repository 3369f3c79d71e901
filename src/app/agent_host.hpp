// The hands-free agent's view of the connectors and the dictation pipeline,
// which sit above it: the shell installs it at set-up.
#pragma once

#include <memory>

#include "voice/agent.hpp"

namespace framework {
class App;
}
namespace connectors {
class ConnectorClient;
}

namespace agent_host {

// The program's own host: the compiled-in registry, the saved connector
// settings, the MCP client of `Connectors`, the take's capture and delivery.
class ProgramHost : public voice::agent::Host {
public:
    // `client`: the connector client of `Connectors`; null when there is none
    // (then every connector reads as not connected).
    explicit ProgramHost(std::shared_ptr<connectors::ConnectorClient> client = nullptr) : client_(std::move(client)) {}

    const std::vector<voice::agent::ConnectorInfo>& registry() override;
    std::vector<std::pair<std::string, bool>> available() override;
    voice::agent::Health health(const std::string& id) override;
    std::expected<std::vector<voice::agent::Tool>, voice::agent::ToolError> catalog(const std::string& id) override;
    std::expected<voice::agent::Json, voice::agent::ToolError> invoke(const std::string& id, const std::string& tool,
                                                                      const voice::agent::Json& args,
                                                                      const std::string& key) override;
    voice::agent::SavedConfig saved_config(framework::App& app) override;
    void fill_missing(framework::App& app, const std::string& id, const voice::agent::Json& schema,
                      voice::agent::Json& args) override;
    std::optional<std::string> pending_name(const voice::agent::Json& args, std::string_view path) override;
    std::optional<std::string> pick_id(const std::vector<voice::agent::Json>& choices, std::string_view name,
                                       std::string_view match_field, std::string_view value_field) override;
    void apply_id(voice::agent::Json& args, std::string_view path, std::string_view id) override;

    voice::agent::SpeechStats analyze(std::span<const float> samples) override;
    std::span<const float> trim(std::span<const float> samples, float noise) override;
    std::string stt_error_message(const config::Error& error) override;
    voice::agent::Place captured_place(framework::App& app) override;
    std::optional<voice::agent::CaretSeen> captured_caret(framework::App& app) override;
    std::expected<std::string, std::string> deliver(framework::App& app, std::string_view raw, std::string_view text,
                                                    std::uint64_t restore_delay_ms) override;

private:
    std::shared_ptr<connectors::ConnectorClient> client_;
};

// The registry rows as the agent reads them.
std::vector<voice::agent::ConnectorInfo> connector_infos();

// Puts the held-steps list under management and installs `host` (the
// program's own, on the client of `Connectors`, when null) as the agent's host.
void install(framework::App& app, std::shared_ptr<voice::agent::Host> host = nullptr);

}  // namespace agent_host
