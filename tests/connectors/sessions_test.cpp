// The connector client against real MCP servers: our SDK server as GitHub's
// child process and as Linear's HTTP endpoint, secrets in the private file
// store of a scratch home.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "connectors/mcp/client.hpp"
#include "connectors/connector_fixture.hpp"
#include "connectors/mcp/mcp_fixture.hpp"
#include "connectors/remote.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"
#include "support/test_support.hpp"

namespace connector_sessions_test {

using namespace mcp_fixture;
using namespace std::chrono_literals;
using connectors::ConnectorError;
using connectors::Health;
using Kind = connectors::ConnectorError::Kind;
namespace tokens = connectors::tokens;
namespace remote = connectors::remote;

const std::string SECRET = "dummy-github-secret";

bool saw(const diag::Capture& capture, const std::string& line) {
    for (const auto& l : capture.out_lines())
        if (l == line) return true;
    return false;
}
bool mentions(const diag::Capture& capture, const std::string& text) {
    for (const auto& l : capture.all_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

connectors::Stdio github_server(const std::string& mode, const Log& log) {
    connectors::Stdio s;
    s.command = "node";
    s.args = {OUR_SERVER, "--mode", mode, "--log", log.path()};
    s.secret_env = {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token"}};
    return s;
}

// A scratch home with the file store, and the catalog patch of each test.
class Sessions : public ::testing::Test {
protected:
    Sessions() { tokens::reset(); }
    ~Sessions() override {
        remote::replace({});
        tokens::reset();
    }
    void point(const std::string& id, connectors::Transport transport, bool disabled = false) {
        remote::Override o;
        o.transport = std::move(transport);
        o.disabled = disabled;
        if (disabled) o.note = "GitHub is paused for maintenance.";
        patch_.connectors[id] = o;
        remote::replace(patch_);
    }
    void store(const std::string& id, const std::string& value = SECRET) {
        ASSERT_TRUE(tokens::set(id, "token", value));
    }
    std::size_t calls(const Log& log, const std::string& method) const { return log.with("method", method).size(); }

    connector_fixture::AwaitLeftovers leftovers_;
    test_support::TempDir dir_{"sessions"};
    test_support::ScopedEnv home_{"HOME", dir_.path().string()};
    test_support::ScopedEnv store_{"CORVOLIN_CREDENTIAL_STORE", "file"};
    remote::Patch patch_;
    mcp::McpConnectors client_;
};

using McpConnectorsPeerTest = Sessions;

TEST_F(McpConnectorsPeerTest, ReadyListsCallsAndReplays) {
    diag::Capture capture;
    Log log;
    point("github", github_server("connector", log));
    store("github");

    Health h = client_.health_check("github");
    ASSERT_EQ(h.state, Health::State::ready) << h.reason;
    EXPECT_EQ(h.tools, 13u);
    EXPECT_EQ(h.server, "corvolin-test-server 1.2.3");
    EXPECT_TRUE(saw(capture, "[connectors] github: spawning `node` with env [\"GITHUB_PERSONAL_ACCESS_TOKEN\"]"));
    EXPECT_TRUE(saw(capture, "[connectors] github: connecting"));
    EXPECT_TRUE(saw(capture, "[connectors] github: 13 tools (1 read-only, 1 high-risk)"));

    // The child got the secret; no line shows it.
    auto env = client_.invoke("github", "env", Json{{"name", "GITHUB_PERSONAL_ACCESS_TOKEN"}}, "");
    ASSERT_TRUE(env) << env.error().user_message();
    EXPECT_EQ(*env, SECRET);
    EXPECT_FALSE(mentions(capture, SECRET));

    auto echo = client_.invoke("github", "echo", Json{{"message", "hi"}}, "turn-1:0");
    ASSERT_TRUE(echo) << echo.error().user_message();
    EXPECT_EQ(*echo, "Echo: hi");
    auto keyed = log.with("name", "echo");
    ASSERT_EQ(keyed.size(), 1u);
    EXPECT_EQ(keyed[0]["meta"], (Json{{"corvolin/idempotencyKey", "turn-1:0"}}));
    EXPECT_EQ(log.with("name", "env")[0]["meta"], Json(nullptr)) << "no key, no metadata";

    // The same key answers from the ledger, whatever the connector and tool.
    auto replay = client_.invoke("linear", "create_issue", Json::object(), "turn-1:0");
    ASSERT_TRUE(replay);
    EXPECT_EQ(*replay, "Echo: hi");
    EXPECT_TRUE(saw(capture, "[connectors] linear/create_issue: replayed from the idempotency ledger"));
    EXPECT_EQ(calls(log, "tools/call"), 2u);

    struct Case {
        const char* tool;
        Json expected;        // the value, or
        Kind error;           // the error kind when `expected` is null
        const char* message;  // and its message
    };
    const Case cases[] = {
        {"weather", Json{{"temperature", 21}, {"sky", "sunny"}}, Kind::Unknown, ""},
        {"add", "The sum of 2 and 3 is 5.", Kind::Unknown, ""},
        {"get_me", Json{{"login", "octocat"}}, Kind::Unknown, ""},
        {"fail", nullptr, Kind::ToolFailed, "it broke"},
        {"no_such_tool", nullptr, Kind::UnknownTool, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto r = client_.invoke("github", c.tool, Json{{"a", 2}, {"b", 3}}, "");
        if (!c.expected.is_null()) {
            ASSERT_TRUE(r) << r.error().user_message();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, c.error);
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    EXPECT_EQ(calls(log, "initialize"), 1u) << "one session for every request";
    EXPECT_EQ(calls(log, "tools/list"), 1u) << "the tool list is cached";
}

TEST_F(McpConnectorsPeerTest, TheLedgerKeepsTheNewest256Keys) {
    diag::Capture quiet;
    Log log;
    point("github", github_server("connector", log));
    store("github");
    for (int i = 0; i <= 256; ++i)
        ASSERT_TRUE(client_.invoke("github", "echo", Json{{"message", i}}, mcp::idempotency_key("t", i)));
    ASSERT_EQ(calls(log, "tools/call"), 257u);
    // Key 1 is still there; key 0 was evicted and reaches the server again.
    EXPECT_EQ(*client_.invoke("github", "echo", Json{{"message", "again"}}, "t:1"), "Echo: 1");
    EXPECT_EQ(calls(log, "tools/call"), 257u);
    EXPECT_EQ(*client_.invoke("github", "echo", Json{{"message", "again"}}, "t:0"), "Echo: again");
    EXPECT_EQ(calls(log, "tools/call"), 258u);
}

TEST_F(McpConnectorsPeerTest, OpenFailures) {
    Log log401, log_http;
    HttpPeer http401("http-401", log_http);
    store("github");
    store("linear");
    struct Case {
        const char* name;
        const char* id;
        connectors::Transport transport;
        Kind kind;
        std::string reason;
    };
    const Case cases[] = {
        {"stdio 401", "github", github_server("init-401", log401), Kind::NeedsAuth,
         "the server rejected the stored credentials"},
        {"http 401", "linear", connectors::Http{http401.url(), "token"}, Kind::NeedsAuth,
         "the server rejected the stored credentials"},
        {"no program", "github", connectors::Stdio{"corvolin-no-such-server", {}, {}, {}}, Kind::Unreachable,
         "couldn't start `corvolin-no-such-server`: "},
        {"bearer field not stored", "linear", connectors::Http{http401.url(), "api_key"}, Kind::NotConfigured, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diag::Capture capture;
        point(c.id, c.transport);
        auto s = client_.session(c.id);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, c.kind);
        EXPECT_TRUE(s.error().reason.starts_with(c.reason)) << s.error().reason;
        EXPECT_TRUE(saw(capture, std::string("[connectors] ") + c.id + ": connecting"));
        EXPECT_EQ(mentions(capture, "connecting to"), c.kind != Kind::NotConfigured && c.id == std::string("linear"));
        client_.reset(c.id);
    }

    // Figma needs no secret, so it counts as configured, yet its bearer is
    // missing: refused before anything is reached.
    diag::Capture capture;
    auto figma = client_.session("figma");
    ASSERT_FALSE(figma);
    EXPECT_EQ(figma.error().kind, Kind::NotConfigured);
    EXPECT_TRUE(saw(capture, "[connectors] figma: connecting"));
    EXPECT_FALSE(mentions(capture, "connecting to"));

    // Without the secret nothing starts; an id outside the catalog is Unknown.
    ASSERT_TRUE(tokens::clear("github"));
    EXPECT_EQ(client_.session("github").error().kind, Kind::NotConfigured);
    EXPECT_EQ(client_.session("nope").error().kind, Kind::Unknown);
    EXPECT_EQ(client_.health_check("nope").state, Health::State::disabled);
    EXPECT_EQ(client_.health_check("github").state, Health::State::not_configured);
}

TEST_F(McpConnectorsPeerTest, SilentServersRunOutOfTime) {
    diag::Capture quiet;
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    store("github");
    // Advances virtual time by `step` once `method` reached the server, then
    // takes the outcome.
    auto after = [&](const Log& log, const std::string& method, auto work, clk::Duration step) {
        std::size_t before = log.with("method", method).size();
        auto outcome = std::async(std::launch::async, work);
        EXPECT_TRUE(eventually([&] { return log.with("method", method).size() > before; }));
        clock.advance(step);
        return outcome.get();
    };

    Log init;
    point("github", github_server("silent-init", init));
    for (int round = 0; round < 2; ++round) {
        auto s = after(
            init, "initialize", [&] { return client_.session("github"); }, 31s);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, Kind::Unreachable);
        EXPECT_EQ(s.error().reason, "no response within 30s");
    }
    EXPECT_EQ(init.with("method", "initialize").size(), 2u) << "nothing was stored";

    Log list;
    point("github", github_server("silent-list", list));
    client_.reset("github");
    for (int round = 0; round < 2; ++round) {
        auto t = after(
            list, "tools/list", [&] { return client_.tool_catalog("github"); }, 21s);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, Kind::Timeout);
        EXPECT_EQ(t.error().tool, "tools/list");
    }
    EXPECT_EQ(list.with("method", "tools/list").size(), 2u) << "the cache stays empty";
    client_.reset("github");
}

TEST_F(McpConnectorsPeerTest, ALiveSessionOutlastsThePatchUntilReset) {
    diag::Capture capture;
    Log log;
    auto server = github_server("connector", log);
    point("github", server);
    store("github");
    ASSERT_EQ(client_.health_check("github").state, Health::State::ready);
    point("github", server, /*disabled=*/true);
    EXPECT_EQ(client_.health_check("github").state, Health::State::ready);
    client_.reset("github");
    EXPECT_TRUE(saw(capture, "[connectors] github: session closed"));
    auto s = client_.session("github");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, Kind::Unreachable);
    EXPECT_EQ(s.error().reason, "GitHub is paused for maintenance.");
    // A reset without a session says nothing.
    capture.clear();
    client_.reset("github");
    EXPECT_FALSE(mentions(capture, "session closed"));
}

TEST_F(McpConnectorsPeerTest, TwoOpensAtOnceKeepOneSession) {
    diag::Capture quiet;
    Log log;
    point("github", github_server("connector", log));
    store("github");
    const auto before = children();
    std::promise<void> go;
    auto gate = go.get_future().share();
    auto open = [&] {
        gate.wait();
        return client_.session("github");
    };
    auto a = std::async(std::launch::async, open);
    auto b = std::async(std::launch::async, open);
    go.set_value();
    auto sa = a.get();
    auto sb = b.get();
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(*sa, *sb);
    EXPECT_EQ(log.with("method", "initialize").size(), 2u);
    // The discarded session's child is gone and reaped.
    EXPECT_TRUE(eventually([&] { return children().size() == before.size() + 1; })) << children().size();
    sa->reset();
    sb->reset();
    client_.reset("github");
    EXPECT_TRUE(eventually([&] { return children().size() == before.size(); }));
}

TEST_F(McpConnectorsPeerTest, AServerThatDiesIsDroppedAndTheNextCheckStartsAnother) {
    diag::Capture quiet;
    Log log;
    point("github", github_server("connector", log));
    store("github");
    ASSERT_EQ(client_.health_check("github").state, Health::State::ready);
    const auto started = clk::now();
    auto r = client_.invoke("github", "exit", Json::object(), "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::ToolFailed);
    EXPECT_TRUE(r.error().message.starts_with("Couldn't reach github \u2014 ")) << r.error().message;
    EXPECT_LT(clk::now() - started, 10s) << "failed when the child went, not at the limit";

    Health h = client_.health_check("github");
    EXPECT_EQ(h.state, Health::State::ready) << h.reason;
    EXPECT_EQ(log.with("method", "initialize").size(), 2u) << "a new server was started";
    // The failed keyed call was not recorded.
    EXPECT_FALSE(client_.invoke("github", "exit", Json::object(), "k"));
    client_.reset("github");
}

TEST(McpConnectorsText, ClassifyingAndResultTexts) {
    struct Classify {
        const char* text;
        Kind kind;
        const char* reason;
    };
    const Classify classify[] = {
        {"initialize: MCP error -32001: 401", Kind::NeedsAuth, "the server rejected the stored credentials"},
        {"HTTP 403 Forbidden", Kind::NeedsAuth, "the server rejected the stored credentials"},
        {"Bad TOKEN given", Kind::NeedsAuth, "the server rejected the stored credentials"},
        {"slack said not_authed", Kind::NeedsAuth, "the server rejected the stored credentials"},
        {"Connection Refused (os error 111)", Kind::Unreachable, "Connection Refused (os error 111)"},
    };
    for (const auto& c : classify) {
        SCOPED_TRACE(c.text);
        auto e = mcp::classify_open_error("github", c.text);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.reason, c.reason);
        EXPECT_EQ(e.connector, "github");
    }

    auto text = [](std::string t) { return mcp::Content{"text", std::move(t), nullptr}; };
    const mcp::Content image{"image", std::nullopt, nullptr};
    struct Result {
        std::vector<mcp::Content> content;
        std::string text;
        Json parsed;
    };
    const Result results[] = {
        {{text(R"({"a":1})")}, R"({"a":1})", Json{{"a", 1}}},
        {{text("[1,2]")}, "[1,2]", Json{1, 2}},
        {{text("42")}, "42", "42"},
        {{text("a"), image, text("b")}, "a\nb", "a\nb"},
        {{image}, "", ""},
        {{}, "", ""},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(mcp::result_text(r.content), r.text);
        EXPECT_EQ(mcp::parsed_text(r.content), r.parsed);
    }
    EXPECT_EQ(mcp::idempotency_key("turn", 7), "turn:7");
}

}  // namespace connector_sessions_test
