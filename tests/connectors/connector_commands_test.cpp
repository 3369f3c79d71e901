// The front end's connector commands against our MCP server standing in for
// GitHub, with the account-service peer for the withdrawal of a brokered
// token.
#include <gtest/gtest.h>

#include "connectors/connector_config.hpp"
#include "connectors/connector_fixture.hpp"

namespace connector_commands_test {

using namespace connector_fixture;
using mcp_fixture::Log;

const std::string OFF = "Connectors are turned off in settings";

using ConnectorCommandsPeerTest = ConnectorApp;

TEST_F(ConnectorCommandsPeerTest, TheGateComesFirstAndOpensNothing) {
    diag::Capture quiet;
    Log log;
    point("github", our_stdio("connector", log));
    ASSERT_TRUE(connectors::tokens::set("github", "token", "dummy"));
    connectors_on(false);
    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"connector_tools", {{"id", "github"}}},
        {"connector_health", {{"id", "github"}}},
        {"connector_invoke", {{"id", "github"}, {"tool", "echo"}, {"arguments", Json::array()}}},
        {"connector_connect", {{"id", "github"}, {"secrets", {{"token", "dummy"}}}}},
        {"connector_oauth_start", {{"id", "github"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), OFF);
    }
    EXPECT_TRUE(log.with("method", "initialize").empty()) << "no session was opened";
    EXPECT_TRUE(opened().empty());

    // The list works while connectors are off.
    auto list = call("connector_list");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 19u);
    EXPECT_EQ((*list)[0]["id"], "github");
    EXPECT_EQ((*list)[0]["configured"], true);
}

TEST_F(ConnectorCommandsPeerTest, ToolsHealthAndCalls) {
    diag::Capture quiet;
    Log log;
    point("github", our_stdio("connector", log));
    ASSERT_TRUE(connectors::tokens::set("github", "token", "dummy"));
    connectors_on();

    auto health = call("connector_health", {{"id", "github"}});
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(*health, (Json{{"state", "ready"}, {"tools", 13}, {"server", "corvolin-test-server 1.2.3"}}));
    auto tools = call("connector_tools", {{"id", "github"}});
    ASSERT_TRUE(tools) << tools.error();
    ASSERT_EQ(tools->size(), 13u);
    EXPECT_EQ((*tools)[0]["name"], "echo");

    struct Case {
        const char* tool;
        Json arguments;
        Json allow;  // allowWrites, or null to leave it out
        std::string reply;
        bool ok;
    };
    const std::string refusal =
        " write \u2014 the Phase 2 harness only runs read-only tools unless you explicitly opt in. There is no safety "
        "gate or verifier yet.";
    const Case cases[] = {
        {"get_me", Json::object(), nullptr, R"({"login":"octocat"})", true},
        {"get_me", nullptr, false, R"({"login":"octocat"})", true},
        {"get_me", Json::array({1}), nullptr, "arguments must be a JSON object", false},
        {"get_me", "text", nullptr, "arguments must be a JSON object", false},
        // Read-only by the server's word alone is not enough: the name says medium.
        {"echo", {{"message", "hi"}}, nullptr, "echo is a medium" + refusal, false},
        {"echo", {{"message", "hi"}}, true, R"("Echo: hi")", true},
        {"echo", nullptr, true, R"("Echo: undefined")", true},
        {"add_labels", Json::object(), nullptr, "add_labels is a low" + refusal, false},
        {"add_labels", Json::object(), false, "add_labels is a low" + refusal, false},
        {"get_private_notes", Json::object(), nullptr, "get_private_notes is a medium" + refusal, false},
        {"add_labels", Json::object(), true, R"("done")", true},
        {"nope", Json::object(), nullptr, "github has no tool called nope", false},
        {"fail", Json::object(), true, "github's fail failed \u2014 it broke", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        Json args = {{"id", "github"}, {"tool", c.tool}, {"arguments", c.arguments}};
        if (!c.allow.is_null()) args["allowWrites"] = c.allow;
        auto r = call("connector_invoke", args);
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->dump(), c.reply);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.reply);
        }
    }
    // Every manual call is a step of its own turn.
    auto echoes = log.with("name", "echo");
    ASSERT_EQ(echoes.size(), 2u);
    for (const auto& e : echoes) {
        const std::string key = e["meta"]["corvolin/idempotencyKey"];
        EXPECT_TRUE(key.starts_with("harness-") && key.ends_with(":0")) << key;
    }
    EXPECT_NE(echoes[0]["meta"], echoes[1]["meta"]);
    EXPECT_EQ(log.with("name", "add_labels").size(), 1u) << "refused writes never reach the server";
    EXPECT_EQ(log.with("name", "get_private_notes").size(), 0u);
}

TEST_F(ConnectorCommandsPeerTest, ConnectStoresOnlyWhatWorks) {
    diag::Capture quiet;
    connectors_on();
    Log good, rejected;

    auto unknown = call("connector_connect", {{"id", "nope"}, {"secrets", Json::object()}});
    EXPECT_EQ(unknown.error(), "nope isn't a connector CorvoLin knows");
    auto missing = call("connector_connect", {{"id", "github"}, {"secrets", {{"other", "x"}}}});
    EXPECT_EQ(missing.error(), "GitHub token is required");
    EXPECT_FALSE(connectors::tokens::get("github", "token"));

    point("github", our_stdio("init-401", rejected));
    auto refused = call("connector_connect", {{"id", "github"}, {"secrets", {{"token", "bad"}}}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, (Json{{"state", "needs_auth"}, {"reason", "the server rejected the stored credentials"}}));
    EXPECT_FALSE(connectors::tokens::get("github", "token")) << "a failed probe leaves no secret";

    point("github", our_stdio("connector", good));
    auto ready = call("connector_connect", {{"id", "github"}, {"secrets", {{"token", "good"}}}});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ((*ready)["state"], "ready");
    EXPECT_EQ(connectors::tokens::get("github", "token"), "good");
}

TEST_F(ConnectorCommandsPeerTest, DisconnectClearsEverythingAndTellsTheService) {
    diag::Capture capture;
    connectors_on();
    Log log;
    point("github", our_stdio("connector", log));
    ASSERT_TRUE(call("connector_connect", {{"id", "github"}, {"secrets", {{"token", "good"}}}}));
    ASSERT_TRUE(connectors::config::set(app(), "github", {{"username", "octocat"}}));
    auto listed = call("connector_list");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0]["config"], (Json{{"username", "octocat"}}));

    auto r = call("connector_disconnect", {{"id", "github"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_FALSE(connectors::tokens::get("github", "token"));
    EXPECT_TRUE(connectors::config::load_all(app()).empty());
    workers::wait_all();
    auto deletes = svc_.requests_to("DELETE", "/v1/connectors/github/token");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer " + SESSION_TOKEN);
    bool forgotten = false;
    for (const auto& l : capture.out_lines()) forgotten |= l == "[oauth] github: forgotten server-side";
    EXPECT_TRUE(forgotten);
    listed = call("connector_list");
    EXPECT_EQ((*listed)[0]["configured"], false);

    // A connector never connected: the same steps, nothing to remove.
    EXPECT_TRUE(call("connector_disconnect", {{"id", "linear"}}));
    workers::wait_all();
    EXPECT_EQ(svc_.count("DELETE", "/v1/connectors/linear/token"), 1u);
}

}  // namespace connector_commands_test
