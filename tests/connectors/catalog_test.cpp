#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "connectors/catalog.hpp"
#include "connectors/registry.hpp"

namespace catalog_test {

using connectors::Risk;

// The catalog read a second time from the table of connectors: id, transport
// kind (or none), spoken names, availability and maximum risk.
TEST(ConnectorCatalog, NineteenEntriesAsListed) {
    struct Row {
        std::string id;
        std::string name;
        std::string transport;  // "stdio", "http" or ""
        std::vector<std::string> spoken;
        std::string availability;
        Risk max_risk;
    };
    const std::vector<Row> rows = {
        {"github", "GitHub", "stdio", {"github"}, "verified", Risk::high},
        {"slack", "Slack", "stdio", {"slack"}, "verified", Risk::medium},
        {"linear", "Linear", "http", {"linear"}, "documented", Risk::high},
        {"atlassian", "Atlassian", "http", {"atlassian", "jira", "confluence", "compass"}, "documented", Risk::medium},
        {"sentry", "Sentry", "http", {"sentry"}, "documented", Risk::medium},
        {"notion", "Notion", "stdio", {"notion"}, "documented", Risk::medium},
        {"obsidian", "Obsidian", "", {"obsidian"}, "needs_endpoint", Risk::high},
        {"gmail", "Gmail", "", {"gmail"}, "needs_endpoint", Risk::high},
        {"teams", "Microsoft Teams", "", {"teams", "microsoft teams"}, "needs_endpoint", Risk::medium},
        {"snowflake", "Snowflake", "", {"snowflake"}, "needs_endpoint", Risk::read},
        {"dbt", "dbt", "", {"dbt"}, "needs_endpoint", Risk::medium},
        {"elasticsearch", "Elasticsearch", "stdio", {"elasticsearch", "elastic"}, "documented", Risk::read},
        {"figma", "Figma", "http", {"figma"}, "documented", Risk::read},
        {"miro", "Miro", "", {"miro", "figjam"}, "needs_endpoint", Risk::medium},
        {"apollo", "Apollo", "", {"apollo"}, "needs_endpoint", Risk::read},
        {"clay", "Clay", "", {"clay"}, "needs_endpoint", Risk::medium},
        {"google_analytics", "Google Analytics", "", {"google analytics", "ga4"}, "needs_endpoint", Risk::read},
        {"mailchimp", "Mailchimp", "", {"mailchimp"}, "needs_endpoint", Risk::read},
        {"stripe", "Stripe", "stdio", {"stripe"}, "documented", Risk::read},
    };
    const auto& entries = connectors::registry::entries();
    ASSERT_EQ(entries.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = entries[i];
        const auto& r = rows[i];
        EXPECT_EQ(e.id, r.id);
        EXPECT_EQ(e.name, r.name) << r.id;
        std::string kind;
        if (e.transport) kind = std::holds_alternative<connectors::Stdio>(*e.transport) ? "stdio" : "http";
        EXPECT_EQ(kind, r.transport) << r.id;
        EXPECT_EQ(e.spoken_names, r.spoken) << r.id;
        EXPECT_EQ(connectors::catalog::availability(e), r.availability) << r.id;
        EXPECT_EQ(e.max_risk, r.max_risk) << r.id;
    }
    // Tool counts per risk group of two connectors with long lists.
    auto count = [](const connectors::registry::Entry& e, Risk risk) {
        return std::count_if(e.tool_risk.begin(), e.tool_risk.end(), [&](const auto& t) { return t.risk == risk; });
    };
    EXPECT_EQ(count(entries[0], Risk::read), 22);
    EXPECT_EQ(count(entries[0], Risk::low), 6);
    EXPECT_EQ(count(entries[0], Risk::medium), 9);
    EXPECT_EQ(count(entries[0], Risk::high), 9);
    EXPECT_EQ(count(entries[3], Risk::read), 28);
    EXPECT_EQ(count(entries[3], Risk::medium), 9);
    const auto& figma = std::get<connectors::Http>(*entries[12].transport);
    EXPECT_EQ(figma.url, "http://127.0.0.1:3845/sse");
}

TEST(ConnectorCatalog, ToolRiskFromTableNameAndHints) {
    using connectors::catalog::classify;
    const auto none = std::nullopt;
    struct Case {
        std::string id, tool;
        std::optional<bool> ro, destructive;
        bool read_only;
        Risk risk;
    };
    const std::vector<Case> cases = {
        {"github", "get_me", none, none, true, Risk::read},
        {"github", "delete_repository", none, none, false, Risk::high},
        {"atlassian", "getJiraIssue", none, none, true, Risk::read},
        {"github", "get_me", false, true, true, Risk::read},  // a listed tool keeps its table answer
        {"github", "createIssueFromTemplate", none, none, false, Risk::medium},
        {"github", "deleteThing", none, none, false, Risk::high},
        {"github", "getUser", none, none, true, Risk::read},
        {"github", "addComment", none, none, false, Risk::low},
        {"github", "run", none, none, false, Risk::medium},
        {"github", "list_items", false, none, false, Risk::medium},
        {"github", "list_items", none, true, false, Risk::high},
        {"nope", "HTTPServer", none, none, false, Risk::medium},
    };
    for (const auto& c : cases) {
        auto [ro, risk] = classify(c.id, c.tool, c.ro, c.destructive);
        EXPECT_EQ(ro, c.read_only) << c.tool;
        EXPECT_EQ(risk, c.risk) << c.tool;
    }
    EXPECT_TRUE(connectors::catalog::is_known("github"));
    EXPECT_FALSE(connectors::catalog::is_known("GitHub"));
}

TEST(ConnectorCatalog, RecordsWriteEveryKeyInOrder) {
    auto d = connectors::catalog::descriptor("slack");
    ASSERT_TRUE(d);
    const std::string text = connectors::to_json(*d).dump();
    EXPECT_TRUE(text.starts_with("{\"id\":\"slack\",\"name\":\"Slack\",\"description\":"));
    EXPECT_NE(text.find("\"config\":{},\"keywords\":[\"slack\",\"channel\",\"dm\",\"thread\"],\"unavailable\":null,"
                        "\"availability\":\"verified\""),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\"admin_setup\":null}"));

    connectors::Health ready{connectors::Health::State::ready, 12, "github-mcp", ""};
    EXPECT_EQ(connectors::to_json(ready).dump(), R"({"state":"ready","tools":12,"server":"github-mcp"})");
    connectors::ConnectorError disabled;
    disabled.kind = connectors::ConnectorError::Kind::Disabled;
    EXPECT_EQ(disabled.user_message(), "Connectors are turned off in settings");
    connectors::ConnectorError failed{connectors::ConnectorError::Kind::ToolFailed, "github", "", "create_issue",
                                      "boom"};
    EXPECT_EQ(failed.user_message(), "github's create_issue failed \u2014 boom");

    connectors::catalog::ListedTool listed;
    listed.name = "create_pull_request";
    listed.input_schema = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    listed.has_annotations = true;
    listed.idempotent_hint = true;
    auto tools = connectors::catalog::tool_descriptors("github", {listed});
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(connectors::to_json(tools[0]).dump(),
              R"({"connector":"github","name":"create_pull_request","description":"","input_schema":{},)"
              R"("is_read_only":false,"risk":"medium","idempotent":true,)"
              R"("verification":{"kind":"response_field","pointer":"/html_url"}})");
}

TEST(ConnectorCatalog, TransportAndRiskReaders) {
    using nlohmann::json;
    auto http = connectors::transport_from_json(json{{"kind", "http"}, {"url", "https://x/sse"}});
    ASSERT_TRUE(http);
    EXPECT_EQ(std::get<connectors::Http>(*http).token_field, "token");
    auto stdio = connectors::transport_from_json(json{{"kind", "stdio"}, {"command", "npx"}});
    ASSERT_TRUE(stdio);
    EXPECT_TRUE(std::get<connectors::Stdio>(*stdio).args.empty());
    EXPECT_EQ(connectors::to_json(*stdio).dump(),
              R"({"kind":"stdio","command":"npx","args":[],"secret_env":{},"env":{}})");
    for (const json& bad :
         {json{{"kind", "stdio"}}, json{{"kind", "http"}}, json{{"url", "x"}}, json{{"kind", "sse"}, {"url", "x"}}})
        EXPECT_FALSE(connectors::transport_from_json(bad)) << bad.dump();
    EXPECT_FALSE(connectors::risk_from_json("High"));
    EXPECT_EQ(connectors::risk_from_json("high"), Risk::high);
}

}  // namespace catalog_test
