// The agent's host for tests: the program's own host (registry, saved
// settings, name helpers, capture and delivery) with the MCP sessions
// replaced by scripted connectors that record every call.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/agent_host.hpp"
#include "voice/agent.hpp"

namespace agent_host_fake {

using voice::agent::Health;
using voice::agent::Json;
using voice::agent::Tool;
using voice::agent::ToolError;

inline Tool tool(std::string connector, std::string name, voice::agent::Risk risk, std::string description = "",
                 Json schema = Json::object()) {
    Tool t;
    t.connector = std::move(connector);
    t.name = std::move(name);
    t.description = std::move(description);
    t.input_schema = std::make_shared<const Json>(std::move(schema));
    t.is_read_only = risk == voice::agent::Risk::read;
    t.risk = risk;
    return t;
}

class FakeHost : public agent_host::ProgramHost {
public:
    struct Call {
        std::string connector;
        std::string tool;
        Json args;
        std::string key;
    };
    using Answer = std::function<std::expected<Json, ToolError>(const Call&)>;

    std::vector<std::pair<std::string, bool>> connectors;  // what available() reports
    std::map<std::string, Health> healths;                 // ready unless listed
    std::map<std::string, std::expected<std::vector<Tool>, ToolError>> catalogs;
    Answer answer = [](const Call&) { return Json::object(); };
    // When set, the speech figures of every take and the length it trims to.
    std::optional<voice::agent::SpeechStats> speech;
    std::size_t trimmed_to = 16000;

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // "connector.tool key" of every call, in order.
    std::vector<std::string> call_lines() const {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.connector + "." + c.tool + " " + c.key);
        return out;
    }

    voice::agent::SpeechStats analyze(std::span<const float> samples) override {
        return speech ? *speech : ProgramHost::analyze(samples);
    }
    std::span<const float> trim(std::span<const float> samples, float noise) override {
        return speech ? samples.first(std::min(trimmed_to, samples.size())) : ProgramHost::trim(samples, noise);
    }
    std::vector<std::pair<std::string, bool>> available() override { return connectors; }
    Health health(const std::string& id) override {
        auto it = healths.find(id);
        return it == healths.end() ? Health{Health::State::ready, {}} : it->second;
    }
    std::expected<std::vector<Tool>, ToolError> catalog(const std::string& id) override {
        auto it = catalogs.find(id);
        if (it == catalogs.end()) return std::vector<Tool>{};
        return it->second;
    }
    std::expected<Json, ToolError> invoke(const std::string& id, const std::string& name, const Json& args,
                                          const std::string& key) override {
        Call call{id, name, args, key};
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        return answer(call);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace agent_host_fake
