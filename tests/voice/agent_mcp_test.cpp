// The hands-free turn against our SDK MCP server with GitHub-shaped tools,
// through the program's own host and connector sessions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "app/agent_host.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "connectors/connector_config.hpp"
#include "connectors/remote.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"
#include "framework/headless/headless.hpp"
#include "os/clipboard.hpp"
#include "peers/account_service.hpp"
#include "platform/backends.hpp"
#include "platform/fake/keys_fake.hpp"
#include "platform/fake/pasteboard_fake.hpp"
#include "store/cache.hpp"
#include "store/settings.hpp"
#include "support/take_state.hpp"
#include "support/test_support.hpp"
#include "voice/agent.hpp"

namespace agent_mcp_test {

using Json = nlohmann::json;
using test_support::ScopedEnv;
using Strings = std::vector<std::string>;

inline std::vector<float> spoken() {
    std::vector<float> x(16000, 0.001f);
    for (std::size_t i = 3200; i < 12800; ++i) {
        const double a = ((i / 320) % 2) ? 0.5 : 0.15;
        x[i] = static_cast<float>(a * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 16000.0));
    }
    return x;
}

class AgentMcpPeerTest : public ::testing::Test {
protected:
    AgentMcpPeerTest() {
        connectors::tokens::reset();
        cache::clear();
        service.require_token("session-token");
        EXPECT_TRUE(auth::save(app(), {"session-token", Json{{"id", "u1"}}}));
        EXPECT_TRUE(settings::update(app().data_dir(), [](settings::Settings& s) {
            s.voice.connectors = true;
            s.voice.model_tier = false;
            s.clipboard.restore_delay_ms = 0;
            s.learning.auto_learn = false;
        }));
        EXPECT_TRUE(connectors::tokens::set("github", "token", "dummy-github-token"));
        EXPECT_TRUE(connectors::config::set(app(), "github", {{"username", "acme"}, {"default_repo", "widgets"}}));
        connectors::Stdio server;
        server.command = "node";
        server.args = {std::string(CORVOLIN_SOURCE_DIR) + "/tests/peers/mcp/shaped_server.mjs", "--kind", "github",
                       "--log", server_log.string()};
        server.secret_env = {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token"}};
        connectors::remote::Patch patch;
        connectors::remote::Override o;
        o.transport = server;
        patch.connectors["github"] = o;
        connectors::remote::replace(patch);
        agent_host::install(app());
        clipboard::restore(std::nullopt);
    }
    ~AgentMcpPeerTest() override {
        voice::agent::HOST.set(nullptr);
        app().state<Connectors>().client->reset("github");
        connectors::remote::replace({});
        connectors::tokens::reset();
        cache::clear();
        workers::wait_all();
    }

    framework::App& app() { return headless.app(); }
    void transcript(const std::string& text) {
        service.answer("POST", peers::AccountService::STT, peers::Reply::json(Json{{"text", text}}.dump()));
    }
    std::vector<Json> server_calls() {
        std::vector<Json> out;
        std::ifstream in(server_log);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }

    test_support::TempDir dir{"agent-mcp"};
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    ScopedEnv store{"CORVOLIN_CREDENTIAL_STORE", "file"};
    std::filesystem::path server_log = dir.path() / "server.log";
    test_support::FakeKeyring keyring;
    platform::pasteboard::FakePasteboard board;
    platform::keys::FakeKeys keys;
    platform::Backends<platform::pasteboard::Pasteboard>::Use board_use{board};
    platform::Backends<platform::keys::Keys>::Use keys_use{keys};
    peers::AccountService service;
    ScopedEnv base{"CORVOLIN_SYNC_BASE", service.base_url()};
    framework::testing::HeadlessApp headless{
        framework::testing::test_description(), [](framework::Builder& b) {
            test_support::manage_take_state(b);
            b.manage(std::make_shared<Connectors>(Connectors{connectors::mcp::McpConnectors::create()}));
        }};
    diag::Capture lines;
};

TEST_F(AgentMcpPeerTest, ReadsAtOnceAndMergesOnConfirm) {
    transcript("what are my open github issues");
    service.polish_by_prompt(
        "planner",
        Strings{R"([{"connector":"github","tool":"list_issues","arguments":{"state":"open"},"why":"open issues"}])",
                "[]"});
    service.polish_by_prompt("composer", Strings{"Issues #7 and #9 are open."});
    auto r = voice::agent::run(app(), spoken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Issues #7 and #9 are open.");
    auto calls = server_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["tool"], "list_issues");
    // The saved owner and repository filled what the plan left out.
    EXPECT_EQ(calls[0]["arguments"], (Json{{"owner", "acme"}, {"repo", "widgets"}, {"state", "open"}}));
    const std::string key = calls[0]["_meta"]["corvolin/idempotencyKey"];
    EXPECT_TRUE(key.starts_with("hf-") && key.ends_with(":0")) << key;

    transcript("merge pull request 12 on github");
    service.polish_by_prompt(
        "planner", Strings{R"([{"connector":"github","tool":"merge_pull_request","arguments":{"pullNumber":12}}])"});
    r = voice::agent::run(app(), spoken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "") << "nothing ran, nothing pasted";
    EXPECT_EQ(server_calls().size(), 1u);

    transcript("Confirm.");
    service.polish_by_prompt("composer", Strings{"Merged pull request #12."});
    r = voice::agent::run(app(), spoken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Merged pull request #12.");
    calls = server_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["tool"], "merge_pull_request");
    EXPECT_EQ(calls[1]["arguments"], (Json{{"owner", "acme"}, {"pullNumber", 12}, {"repo", "widgets"}}));
    const std::string confirmed = calls[1]["_meta"]["corvolin/idempotencyKey"];
    EXPECT_TRUE(confirmed.starts_with("hf-confirm-") && confirmed.ends_with(":0")) << confirmed;
}

}  // namespace agent_mcp_test
