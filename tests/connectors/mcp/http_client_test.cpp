#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/diag.hpp"
#include "connectors/mcp/client.hpp"
#include "connectors/mcp/mcp_fixture.hpp"

namespace mcp_http_test {

using namespace mcp_fixture;
using namespace std::chrono_literals;

TEST(McpHttpPeerTest, ServerEverythingListsAndCallsTools) {
    diag::Capture quiet;
    auto peer = HttpPeer::everything();
    auto client = mcp::Client::open(mcp::HttpServer{peer->url(), std::nullopt}, options(), 30s);
    ASSERT_TRUE(client) << client.error();
    auto& c = **client;
    ASSERT_TRUE(c.server_info());
    EXPECT_EQ(c.server_info()->name, "mcp-servers/everything");
    auto tools = c.list_tools(20s);
    ASSERT_TRUE(tools) << tools.error();
    std::set<std::string> names;
    for (const auto& t : *tools) names.insert(t.name);
    EXPECT_TRUE(names.contains("echo"));
    EXPECT_TRUE(names.contains("get-sum"));

    auto echo = c.call_tool("echo", Json{{"message", "over http"}}, nullptr, 20s);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(text_of(*echo), "Echo: over http");
    Json meta = {{"progressToken", "p-1"}};
    auto sum = c.call_tool("get-sum", Json{{"a", 20}, {"b", 22}}, &meta, 20s);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_NE(text_of(*sum).find("42"), std::string::npos) << text_of(*sum);
}

TEST(McpHttpPeerTest, SessionAndVersionHeadersOnEveryLaterRequestAndDeleteAtClose) {
    diag::Capture quiet;
    Log log;
    HttpPeer peer("normal", log);
    {
        auto client = mcp::Client::open(mcp::HttpServer{peer.url(), "sekret-1"}, options(), 30s);
        ASSERT_TRUE(client) << client.error();
        auto tools = (*client)->list_tools(20s);
        ASSERT_TRUE(tools) << tools.error();
        EXPECT_EQ(tools->size(), 9u);
        Json meta = {{"idempotencyKey", "k-9"}};
        auto r = (*client)->call_tool("weather", Json::object(), &meta, 20s);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r->structured)["sky"], "sunny");
        // Its requests ride on the call's event stream and are answered.
        auto asked = (*client)->call_tool("ask", Json::object(), nullptr, 20s);
        ASSERT_TRUE(asked) << asked.error();
        EXPECT_EQ(text_of(*asked),
                  "ping answered; roots/list refused -32601; sampling/createMessage refused -32601; "
                  "elicitation/create refused -32601");
        // The server has closed the kept connection by now: a new one is made.
        std::this_thread::sleep_for(600ms);
        auto failed = (*client)->call_tool("fail", Json::object(), nullptr, 20s);
        ASSERT_TRUE(failed) << failed.error();
        EXPECT_TRUE(failed->is_error);
    }
    ASSERT_TRUE(eventually([&] { return !log.with("http", "DELETE").empty(); }, 10s));
    std::vector<Json> requests;
    for (auto& e : log.entries())
        if (e.contains("http")) requests.push_back(e);
    ASSERT_GE(requests.size(), 6u);  // initialize, initialized, list, three calls, DELETE
    EXPECT_EQ(requests[0]["session"], nullptr);
    EXPECT_EQ(requests[0]["version"], nullptr);
    std::string session = requests[1]["session"];
    EXPECT_FALSE(session.empty());
    for (const auto& r : requests) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["auth"], "Bearer sekret-1");
        if (&r == &requests[0]) continue;
        EXPECT_EQ(r["session"], session);
        EXPECT_EQ(r["version"], "2025-11-25");
    }
    EXPECT_EQ(requests.back()["http"], "DELETE");
    EXPECT_EQ(log.with("method", "tools/call")[0]["meta"]["idempotencyKey"], "k-9");
}

TEST(McpHttpPeerTest, FailuresKeepTheirStatusAndMessage) {
    diag::Capture quiet;
    struct Case {
        const char* mode;
        const char* open_error;  // empty: it opens, and the listing below fails
        const char* list_error;
        const char* ended;  // why every later request fails at once
    };
    const Case cases[] = {
        {"http-401", "initialize: HTTP 401 Unauthorized", "", ""},
        {"http-500", "initialize: HTTP 500 Internal Server Error", "", ""},
        {"redirect", "initialize: HTTP 307 Temporary Redirect (redirects are not followed)", "", ""},
        {"init-401", "initialize: MCP error -32001: 401 (JSON-RPC error -32001)", "", ""},
        {"session-gone", "", "tools/list: the server ended the session (HTTP 404 Not Found)",
         "the server ended the session (HTTP 404 Not Found)"},
        {"huge", "", "tools/list: the server sent an answer longer than 16777216 bytes",
         "the server sent an answer longer than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Log log;
        HttpPeer peer(c.mode, log);
        auto client = mcp::Client::open(mcp::HttpServer{peer.url(), std::nullopt}, options(), 30s);
        if (*c.open_error) {
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error(), c.open_error);
            continue;
        }
        ASSERT_TRUE(client) << client.error();
        auto tools = (*client)->list_tools(20s);
        ASSERT_FALSE(tools);
        EXPECT_EQ(tools.error(), c.list_error);
        // The conversation is over: later requests fail at once.
        auto later = (*client)->call_tool("echo", Json::object(), nullptr, 20s);
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error(), std::string("tools/call: ") + c.ended);
    }
}

TEST(McpHttpPeerTest, EventStreamsCutBeforeTheReply) {
    diag::Capture quiet;
    {
        Log log;
        HttpPeer peer("sse-cut", log);
        auto client = mcp::Client::open(mcp::HttpServer{peer.url(), std::nullopt}, options(), 30s);
        ASSERT_TRUE(client) << client.error();
        auto r = (*client)->call_tool("slow", Json::object(), nullptr, 20s);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(text_of(*r), "resumed");
        auto gets = log.with("http", "GET");
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0]["lastEventId"], "e1");
    }
    {
        Log log;
        HttpPeer peer("sse-early", log);
        auto client = mcp::Client::open(mcp::HttpServer{peer.url(), std::nullopt}, options(), 30s);
        ASSERT_TRUE(client) << client.error();
        auto r = (*client)->call_tool("slow", Json::object(), nullptr, 20s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "tools/call: the event stream ended before the reply");
    }
}

TEST(McpHttpPeerTest, ACallPastItsDeadlineIsCancelledOnTheProgramClock) {
    diag::Capture quiet;
    Log log;
    HttpPeer peer("normal", log);
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    auto client = mcp::Client::open(mcp::HttpServer{peer.url(), std::nullopt}, options(), 30s);
    ASSERT_TRUE(client) << client.error();
    std::optional<std::expected<mcp::ToolResult, std::string>> slow;
    std::thread caller([&] { slow = (*client)->call_tool("slow", Json{{"ms", 1500}}, nullptr, 20s); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(slow.has_value());
    clock.advance(21s);
    caller.join();
    ASSERT_FALSE(*slow);
    EXPECT_EQ(slow->error(), "tools/call: no response within 20s");
    ASSERT_TRUE(eventually([&] { return !log.with("method", "notifications/cancelled").empty(); }, 5s));
    auto echo = (*client)->call_tool("echo", Json{{"message", "next"}}, nullptr, 20s);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(text_of(*echo), "Echo: next");
}

TEST(McpHttpPeerTest, BearerOnlyOverHttpsOrToThisMachine) {
    diag::Capture quiet;
    const std::string refused = "credentials are sent only over https or to this machine";
    struct Case {
        const char* url;
        bool allowed;
    };
    // The allowed ones point at a closed port: they fail to connect instead.
    const Case cases[] = {
        {"http://example.com/mcp", false},
        {"http://localhost.example.com:1/mcp", false},
        {"http://127.0.0.1.example.com:1/mcp", false},
        {"http://10.0.0.1:1/mcp", false},
        {"http://127.0.0.1:1/mcp", true},
        {"http://localhost:1/mcp", true},
        {"http://[::1]:1/mcp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto client = mcp::Client::open(mcp::HttpServer{c.url, "sekret-2"}, options(), 5s);
        ASSERT_FALSE(client);
        if (c.allowed) {
            EXPECT_NE(client.error(), refused);
        } else {
            EXPECT_EQ(client.error(), refused);
        }
        EXPECT_EQ(client.error().find("sekret"), std::string::npos);
    }
}

// A certificate for "localhost" only, trusted through SSL_CERT_FILE.
class TrustedLocalhost {
public:
    TrustedLocalhost() {
        dir_ = std::filesystem::temp_directory_path() / ("corvolin-mcp-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        auto made = platform::process::run(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", "-keyout", key(), "-out", cert()},
            platform::process::Options::within(60s));
        if (!made || !made->success()) throw std::runtime_error("openssl could not make a certificate");
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    }
    ~TrustedLocalhost() {
        if (saved_)
            ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(dir_);
    }
    std::string cert() const { return (dir_ / "cert.pem").string(); }
    std::string key() const { return (dir_ / "key.pem").string(); }

private:
    std::filesystem::path dir_;
    std::optional<std::string> saved_;
};

TEST(McpHttpPeerTest, HttpsVerifiesTheCertificateAndTheHostName) {
    diag::Capture quiet;
    TrustedLocalhost tls;
    Log log;
    HttpPeer peer("normal", log, {"--tls", tls.cert(), tls.key()});
    const std::string port = std::to_string(peer.port());
    struct Case {
        const char* what;
        std::string url;
        std::string trust;  // SSL_CERT_FILE
        bool opens;
    };
    const Case cases[] = {
        {"trusted, named", "https://localhost:" + port + "/mcp", tls.cert(), true},
        {"trusted, but another name", "https://127.0.0.1:" + port + "/mcp", tls.cert(), false},
        {"not trusted", "https://localhost:" + port + "/mcp", "/dev/null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("SSL_CERT_FILE", c.trust.c_str(), 1);
        auto client = mcp::Client::open(mcp::HttpServer{c.url, "sekret-3"}, options(), 30s);
        if (c.opens) {
            ASSERT_TRUE(client) << client.error();
            auto echo = (*client)->call_tool("echo", Json{{"message", "over tls"}}, nullptr, 20s);
            ASSERT_TRUE(echo) << echo.error();
            EXPECT_EQ(text_of(*echo), "Echo: over tls");
        } else {
            ASSERT_FALSE(client);
            EXPECT_TRUE(client.error().starts_with("initialize: TLS handshake failed")) << client.error();
        }
    }
    // The bearer reached the server only over the verified connection.
    std::size_t with_bearer = 0;
    for (const auto& e : log.entries())
        if (e.contains("http")) with_bearer += e["auth"] == "Bearer sekret-3";
    EXPECT_GE(with_bearer, 3u);  // initialize, initialized, the call
    EXPECT_EQ(log.with("method", "initialize").size(), 1u);
}

}  // namespace mcp_http_test
