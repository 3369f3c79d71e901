// Brokered sign-in against the account-service peer: availability and its
// cache, starting a flow, the loopback focus listener, the token wait, and
// finishing with our MCP server standing in for GitHub and Atlassian.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connectors/connector_config.hpp"
#include "connectors/connector_fixture.hpp"

namespace connector_oauth_test {

using namespace connector_fixture;
using mcp_fixture::eventually;
using mcp_fixture::Log;
using peers::AccountService;
using peers::Reply;
namespace oauth = connectors::oauth;

const std::string PROBE_SENTENCE =
    "That Atlassian site doesn't have Jira on it. Disconnect and connect again, then pick a different site on "
    "Atlassian's screen \u2014 the one where your Jira projects live.";

// Sends `request` to 127.0.0.1:`port` and reads until the peer closes.
std::string ping_focus(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool logged(const diag::Capture& capture, const std::string& line) {
    for (const auto& l : capture.all_lines())
        if (l == line) return true;
    return false;
}

using OAuthPeerTest = ConnectorApp;

TEST_F(OAuthPeerTest, AWholeFlowConnectsAndReports) {
    diag::Capture capture;
    connectors_on();
    Log log;
    point("github", our_stdio("connector", log));
    svc_.answer("POST", AccountService::OAUTH_START,
                Reply::json(R"({"authorize_url":"https://github.example/login/oauth/authorize?state=s1&x=1"})"));
    svc_.script("GET", AccountService::CONNECTOR_TOKEN,
                {Reply::json(R"({"access_token":""})"),
                 Reply::json(R"({"access_token":"gho_brokered","extra":{"scope":"repo","empty":""}})")});

    auto started = call("connector_oauth_start", {{"id", "github"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, (Json{{"flow", "browser"}}));
    EXPECT_TRUE(logged(capture, "out: [oauth] github: brokered flow started"));

    // The start carried the focus port; anything connecting to it gets the
    // fixed answer and brings the main window forward.
    auto starts = svc_.requests_to("POST", "/v1/connectors/github/oauth/start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].header("Authorization"), "Bearer " + SESSION_TOKEN);
    const Json start_body = Json::parse(starts[0].body);
    ASSERT_TRUE(start_body["focus_port"].is_number()) << start_body;
    const std::string answer = ping_focus(start_body["focus_port"], "GET /anything HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer, std::string(oauth::FOCUS_ANSWER));
    EXPECT_EQ(answer.size(), 98u);
    EXPECT_TRUE(eventually([&] {
        auto ops = app_.window("main").ops();
        auto at = [&](const char* op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
        return at("show") < at("unminimize") && at("unminimize") < at("set_focus") &&
               at("set_focus") < static_cast<long>(ops.size());
    }));

    ASSERT_TRUE(eventually([&] { return !events().empty(); }, std::chrono::seconds(30)));
    workers::wait_all();
    ASSERT_EQ(events().size(), 1u);
    const Json ev = events()[0];
    EXPECT_EQ(ev, (Json{{"connector", "github"},
                        {"health", {{"state", "ready"}, {"tools", 13}, {"server", "corvolin-test-server 1.2.3"}}},
                        {"ok", true}}));
    EXPECT_EQ(opened(),
              (std::vector<std::vector<std::string>>{{"https://github.example/login/oauth/authorize?state=s1&x=1"}}));
    EXPECT_EQ(connectors::tokens::get("github", "token"), "gho_brokered");
    EXPECT_EQ(connectors::tokens::get("github", "scope"), "repo");
    EXPECT_FALSE(connectors::tokens::get("github", "empty"));
    EXPECT_EQ(svc_.count("GET", "/v1/connectors/github/token"), 2u);
    EXPECT_TRUE(logged(capture, "out: [oauth] github: connected"));
    for (const auto& l : capture.all_lines()) EXPECT_EQ(l.find("gho_brokered"), std::string::npos) << l;
}

TEST_F(OAuthPeerTest, StartRefusals) {
    diag::Capture quiet;
    connectors_on();
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    const std::string no_link = "The connection service didn't return a sign-in link.";
    const Case cases[] = {
        {"service sentence", Reply::json(R"({"error":"GitHub sign-in is paused."})", 503), "GitHub sign-in is paused."},
        {"no sentence", Reply::json("<html>", 500), "Couldn't start the connection."},
        {"no address", Reply::json(R"({"url":"https://x.example/"})"), no_link},
        {"a file", Reply::json(R"({"authorize_url":"file:///etc/passwd"})"), no_link},
        {"plain http", Reply::json(R"({"authorize_url":"http://github.example/authorize"})"), no_link},
        {"a look-alike host", Reply::json(R"({"authorize_url":"http://127.0.0.1.evil.example/"})"), no_link},
        {"an option", Reply::json(R"({"authorize_url":"--help"})"), no_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svc_.answer("POST", AccountService::OAUTH_START, c.reply);
        auto r = call("connector_oauth_start", {{"id", "github"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(call("connector_oauth_start", {{"id", "nope"}}).error(), "nope isn't a connector CorvoLin knows");
    ASSERT_TRUE(auth::clear(app()));
    EXPECT_EQ(call("connector_oauth_start", {{"id", "github"}}).error(),
              "Sign in to connect a tool \u2014 the connection is stored to your account.");
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(svc_.count("GET", "/v1/connectors/github/token"), 0u) << "no token wait was started";
}

TEST_F(OAuthPeerTest, SigningOutEndsTheWait) {
    diag::Capture capture;
    connectors_on();
    svc_.answer("POST", AccountService::OAUTH_START, Reply::json(R"({"authorize_url":"https://x.example/a"})"));
    ASSERT_TRUE(call("connector_oauth_start", {{"id", "github"}}));
    // Ends the focus listener, which would otherwise wait for its deadline.
    const int port =
        Json::parse(svc_.requests_to("POST", "/v1/connectors/github/oauth/start").at(0).body)["focus_port"];
    EXPECT_EQ(ping_focus(port, "x"), std::string(oauth::FOCUS_ANSWER));
    ASSERT_TRUE(eventually([&] { return svc_.count("GET", "/v1/connectors/github/token") >= 1; }));
    ASSERT_TRUE(auth::clear(app()));
    ASSERT_TRUE(eventually([&] { return !events().empty(); }));
    EXPECT_EQ(events()[0], (Json{{"connector", "github"},
                                 {"message", "You were signed out before the connection finished."},
                                 {"ok", false}}));
    EXPECT_TRUE(logged(capture, "err: [oauth] github: You were signed out before the connection finished."));
    EXPECT_FALSE(connectors::tokens::get("github", "token"));
}

TEST_F(OAuthPeerTest, TheWaitEndsAfterFiveMinutesOnTheProgramClock) {
    diag::Capture quiet;
    clk::TestClock clock;
    clk::Use use(clock);
    connectors_on();
    svc_.answer("POST", AccountService::OAUTH_START, Reply::json(R"({"authorize_url":"https://x.example/a"})"));
    // Neither a 404 nor an empty token ends the wait.
    svc_.answer("GET", AccountService::CONNECTOR_TOKEN, Reply::json(R"({"access_token":""})"));
    const auto started = clk::now();
    ASSERT_TRUE(call("connector_oauth_start", {{"id", "github"}}));
    ASSERT_TRUE(eventually([&] { return !events().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(events()[0]["message"], "You didn't finish approving in time \u2014 try connecting again.");
    EXPECT_GE(clk::now() - started, oauth::FLOW_LIMIT);
    EXPECT_GE(svc_.count("GET", "/v1/connectors/github/token"), 1u);
    EXPECT_FALSE(connectors::tokens::get("github", "token"));
}

TEST_F(OAuthPeerTest, AFailingSiteProbeClearsTheConnection) {
    diag::Capture capture;
    Log log;
    mcp_fixture::HttpPeer server("connector", log);
    point("atlassian", connectors::Http{server.url(), "token"});
    const std::string token =
        AccountService::jwt(R"({"aud":["api.atlassian.com","ari:cloud:platform::site/9f1c-site"],"sub":"u"})");
    oauth::finish(app(), "atlassian", {{"token", token}});
    app_.wait_idle();
    EXPECT_TRUE(logged(capture, "out: [oauth] atlassian: site 9f1c-site"));
    bool probe_logged = false;
    for (const auto& l : capture.out_lines())
        probe_logged |= l.starts_with("[oauth] atlassian: post-connect probe failed \u2014 UnknownTool");
    EXPECT_TRUE(probe_logged);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], (Json{{"connector", "atlassian"}, {"message", PROBE_SENTENCE}, {"ok", false}}));
    EXPECT_FALSE(connectors::tokens::get("atlassian", "token"));
    EXPECT_TRUE(connectors::config::load_all(app()).empty()) << "the stored site id is gone too";
    // The server was reached with the brokered bearer.
    EXPECT_FALSE(log.with("auth", "Bearer " + token).empty());
}

TEST_F(OAuthPeerTest, UnusableCredentialsAreCleared) {
    diag::Capture quiet;
    Log log;
    point("github", our_stdio("init-401", log));
    oauth::finish(app(), "github", {{"token", "gho_x"}});
    app_.wait_idle();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["message"], "Those credentials were accepted by the provider but CorvoLin couldn't use them");
    EXPECT_FALSE(connectors::tokens::get("github", "token"));
}

TEST_F(OAuthPeerTest, AvailabilityIsCachedFor120Seconds) {
    diag::Capture quiet;
    clk::TestClock clock;
    clk::Use use(clock);
    svc_.answer("GET", AccountService::OAUTH_READINESS, Reply::json(R"({"connectors":[
        {"connector":"github","flow":"static","available":true,"reason":""},
        {"connector":"github","flow":"discovered","available":false,"reason":"second"},
        {"connector":"linear","flow":"pkce","available":true},
        {"connector":"notion","flow":"discovered","available":"true","reason":7},
        {"id":"slack","flow":"static","available":true,"reason":"by id"}],"extra":1})"));
    struct Case {
        const char* id;
        const char* flow;
        bool available;
        std::string reason;
    };
    const Case cases[] = {
        {"github", "static", true, ""},
        {"linear", "none", true, ""},
        {"notion", "discovered", false, ""},
        {"slack", "none", false, "slack can't be connected with one click yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto a = oauth::availability(c.id);
        EXPECT_EQ(oauth::to_json(a).dump(),
                  (nlohmann::ordered_json{
                       {"connector", c.id}, {"flow", c.flow}, {"available", c.available}, {"reason", c.reason}})
                      .dump());
    }
    // Signed out within the 120 s: still the cached answer, one request in all.
    ASSERT_TRUE(auth::clear(app()));
    clock.advance(std::chrono::seconds(120));
    EXPECT_TRUE(oauth::availability("github").available);
    EXPECT_EQ(svc_.count("GET", "/v1/connectors/oauth"), 1u);
    clock.advance(std::chrono::seconds(1));
    auto stale = call("connector_oauth_availability", {{"id", "github"}});
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(*stale, (Json{{"connector", "github"},
                            {"flow", "none"},
                            {"available", false},
                            {"reason", "Sign in to connect a tool \u2014 the connection is stored to your account."}}));

    // Signed in again, the service failing: nothing is cached.
    ASSERT_TRUE(auth::save(app(), {SESSION_TOKEN, Json{{"id", "user-1"}}}));
    svc_.answer("GET", AccountService::OAUTH_READINESS, Reply::json("{}", 502));
    EXPECT_EQ(oauth::availability("github").reason, "Couldn't reach CorvoLin to check how to connect.");
    svc_.answer("GET", AccountService::OAUTH_READINESS, Reply::json("not json"));
    EXPECT_FALSE(oauth::availability("github").reason.empty());
    EXPECT_EQ(oauth::availability("github").flow, "none");
    EXPECT_EQ(svc_.count("GET", "/v1/connectors/oauth"), 4u) << "failures are not cached";
}

TEST(OAuthTokens, SiteIdsAndTokenMaps) {
    using peers::AccountService;
    struct Case {
        const char* name;
        std::string jwt;
        std::optional<std::string> site;
    };
    const Case cases[] = {
        {"array", AccountService::jwt(R"({"aud":["api","ari:cloud:platform::site/abc-123"]})"), "abc-123"},
        {"first match, last mark", AccountService::jwt(R"({"aud":[1,"x::site/a::site/b","y::site/c"]})"), "b"},
        {"a single string", AccountService::jwt(R"({"aud":"ari:cloud:platform::site/abc"})"), std::nullopt},
        {"mark alone", AccountService::jwt(R"({"aud":["ari:cloud:platform::site/"]})"), std::nullopt},
        {"no match", AccountService::jwt(R"({"aud":["api.atlassian.com"]})"), std::nullopt},
        {"no second dot", "e30." + test_support::base64url(R"({"aud":["s::site/z"]})"), "z"},
        {"padded", "e30." + test_support::base64url(R"({"aud":["s::site/zz"]})") + "==.sig", "zz"},
        {"no dot", "opaque-token", std::nullopt},
        {"not base64", "e30.!!!.sig", std::nullopt},
        {"not json", "e30." + test_support::base64url("hello") + ".sig", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oauth::site_id(c.jwt), c.site);
    }
    EXPECT_EQ(oauth::token_map(Json::parse(R"({"access_token":"a","extra":{"b":"1","c":"","d":2}})")),
              (oauth::TokenMap{{"token", "a"}, {"b", "1"}}));
    EXPECT_EQ(oauth::token_map(Json::parse(R"({"access_token":"a","extra":{"token":"t2"}})")),
              (oauth::TokenMap{{"token", "t2"}}));
}

}  // namespace connector_oauth_test
