#include "store/config.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/clk.hpp"
#include "peers/account_service.hpp"

using namespace std::chrono_literals;

namespace config_test {

const std::string kExpired = "session expired \xE2\x80\x94 please sign in again";
const std::string kToken = "tok-SECRET-123";

TEST(ConfigRetry, WaitsTwiceThenGivesUpAndAlwaysTriesOnce) {
    clk::TestClock clock;
    clk::Use use(clock);
    int calls = 0;
    auto failing = [&]() -> std::expected<int, config::Error> {
        ++calls;
        return std::unexpected(config::Error(config::ErrorKind::http_status, "request failed (503)", 503));
    };
    auto r = config::with_retry(3, failing);
    EXPECT_EQ(r.error().text, "request failed (503)");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(clock.sleeps(), (std::vector<clk::Duration>{250ms, 500ms}));

    calls = 0;
    config::with_retry(0, failing);
    EXPECT_EQ(calls, 1);
}

TEST(ConfigEnv, TrimmedEnvTable) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  https://sync.example.test//  ", "https://sync.example.test"},
        {"\xE2\x80\x83https://a.test/x/\xC2\xA0", "https://a.test/x"},
        {"/", std::nullopt},
        {"   ", std::nullopt},
        {" / / ", "/ "},  // only trailing slashes go after the trim
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        ::setenv("CORVOLIN_TEST_BASE", value, 1);
        EXPECT_EQ(config::trimmed_env("CORVOLIN_TEST_BASE"), want) << value;
    }
    ::unsetenv("CORVOLIN_TEST_BASE");
    EXPECT_EQ(config::trimmed_env("CORVOLIN_TEST_BASE"), std::nullopt);

    ::setenv("CORVOLIN_SYNC_BASE", " / ", 1);
    EXPECT_EQ(config::sync_base(), config::DEFAULT_SYNC_BASE);
    ::setenv("CORVOLIN_SYNC_BASE", " http://127.0.0.1:9/ ", 1);
    EXPECT_EQ(config::sync_base(), "http://127.0.0.1:9");
    ::unsetenv("CORVOLIN_SYNC_BASE");
    ::unsetenv("CORVOLIN_NOTES_BASE");
    EXPECT_EQ(config::notes_base(), std::nullopt);
}

TEST(ConfigHttp, RedactedAddressesCarryNoQueryOrUserInformation) {
    EXPECT_EQ(config::redact_url("https://user:pw@h.test:8443/a/b?token=x#f"), "https://h.test:8443/a/b");
    EXPECT_EQ(config::redact_url("http://127.0.0.1:5"), "http://127.0.0.1:5/");
}

class ConfigPeerTest : public ::testing::Test {
protected:
    void SetUp() override { svc.require_token(kToken); }

    std::expected<nlohmann::json, config::Error> get_with_retry(const std::string& path) {
        auto client = config::http_client();
        EXPECT_TRUE(client.has_value());
        return config::with_retry(
            3, [&] { return config::request_json(*client, "GET", svc.base_url() + path, kToken, std::nullopt); });
    }

    peers::AccountService svc;
    clk::TestClock clock;
    clk::Use use{clock};
};

TEST_F(ConfigPeerTest, ServerErrorsAreRetriedAfterBothWaits) {
    svc.script("GET", peers::AccountService::ORGS,
               {peers::Reply::status_only(503), peers::Reply::status_only(503),
                peers::Reply::json(R"({"orgs":[{"orgId":"o1"}]})")});
    auto r = get_with_retry("/orgs");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["orgs"][0]["orgId"], "o1");
    EXPECT_EQ(svc.count("GET", "/orgs"), 3u);
    EXPECT_EQ(clock.sleeps(), (std::vector<clk::Duration>{250ms, 500ms}));
    auto reqs = svc.requests_to("GET", "/orgs");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + kToken);
    EXPECT_FALSE(reqs[0].has_header("User-Agent"));
    EXPECT_FALSE(reqs[0].has_header("Accept"));
}

TEST_F(ConfigPeerTest, ClientErrorsAndSignOutAreTriedOnce) {
    svc.script("GET", peers::AccountService::ORG_MEMBERS, {peers::Reply::status_only(404)});
    auto missing = get_with_retry("/orgs/o1/members");
    EXPECT_EQ(missing.error().text, "request failed (404)");
    EXPECT_EQ(svc.count("GET", "/orgs/o1/members"), 1u);

    svc.script("GET", peers::AccountService::INVITES, {peers::Reply::status_only(401)});
    auto expired = get_with_retry("/invites");
    EXPECT_EQ(expired.error().text, kExpired);
    EXPECT_EQ(svc.count("GET", "/invites"), 1u);

    svc.answer("GET", "/garbage", peers::Reply::json("not json"));
    auto garbage = get_with_retry("/garbage");
    EXPECT_EQ(garbage.error().text.rfind("error decoding response body: ", 0), 0u);
    EXPECT_EQ(svc.count("GET", "/garbage"), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(ConfigPeerTest, AnswerTheLibraryCannotClassIsATransportFailureTriedOnce) {
    // A server that answers once, with something that is not HTTP; its
    // words would have passed for a passing fault. A second attempt would
    // find the port closed.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(ioc);
        acceptor.accept(s, ec);
        if (ec) return;
        char buf[1024];
        s.read_some(boost::asio::buffer(buf), ec);
        boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 2x0 connection reset\r\n\r\n")), ec);
        acceptor.close(ec);
    });
    auto client = config::http_client();
    int attempts = 0;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sync";
    auto r = config::with_retry(3, [&] {
        ++attempts;
        return config::request_json(*client, "GET", url, kToken, std::nullopt);
    });
    server.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, config::ErrorKind::transport) << r.error();
    EXPECT_EQ(attempts, 1) << r.error();
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(ConfigPeerTest, RefusedConnectionIsRetriedThreeTimes) {
    // A port held by a bound socket that never listens: connecting is
    // refused, and no other process can take the port meanwhile.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket holder(ioc);
    holder.open(boost::asio::ip::tcp::v4());
    holder.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = holder.local_endpoint().port();

    auto client = config::http_client();
    int attempts = 0;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sync?ns=personal&since=0";
    auto r = config::with_retry(3, [&] {
        ++attempts;
        return config::request_json(*client, "GET", url, kToken, std::nullopt);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(attempts, 3) << r.error();
    EXPECT_EQ(r.error().text.rfind("error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                                       "/sync): error trying to connect: ",
                                   0),
              0u)
        << r.error();
    EXPECT_EQ(r.error().text.find(kToken), std::string::npos);
    EXPECT_EQ(clock.sleeps(), (std::vector<clk::Duration>{250ms, 500ms}));
}

TEST_F(ConfigPeerTest, BearerIsNeverFollowedOrSentInTheClear) {
    // A redirect is answered, not followed, so the header stays with this host.
    svc.answer("POST", peers::AccountService::SYNC_MUTATIONS, [&](const peers::Request&) {
        peers::Reply r = peers::Reply::status_only(302);
        r.headers.push_back({"Location", svc.base_url() + "/elsewhere"});
        return r;
    });
    auto client = config::http_client();
    auto moved = config::request_json(*client, "POST", svc.base_url() + "/sync/mutations", kToken,
                                      std::string(R"({"mutations":[]})"));
    EXPECT_EQ(moved.error().text, "request failed (302)");
    EXPECT_EQ(svc.count("GET", "/elsewhere"), 0u);
    auto sent = svc.requests_to("POST", "/sync/mutations");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"mutations":[]})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

    // Plain http to another host: refused before anything is sent.
    config::HttpRequest req;
    req.url = "http://192.0.2.1/orgs?x=1";
    req.bearer = kToken;
    auto refused = client->send(req);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text,
              "error sending request for url (http://192.0.2.1/orgs): refusing to send credentials over plain http");
}

TEST_F(ConfigPeerTest, SlowAnswerTimesOutAndIsRetryable) {
    peers::Reply slow = peers::Reply::json("{}");
    slow.delay = 3s;
    svc.answer("GET", peers::AccountService::HEALTH, slow);
    auto client = config::http_client();
    config::HttpRequest req;
    req.url = svc.base_url() + "/health";
    req.timeout = 200ms;
    auto r = client->send(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text.find("operation timed out"), std::string::npos) << r.error();
    EXPECT_TRUE(config::is_retryable(r.error()));
    EXPECT_EQ(client->total_timeout(), 20s);
    EXPECT_EQ(client->connect_timeout(), 8s);
}

TEST(ConfigEnv, BuiltInSignInPageHasTheLoginPath) {
    ::unsetenv("CORVOLIN_LOGIN_BASE");
    EXPECT_EQ(config::login_base(), "https://corvolin.app/login");
}

TEST(ConfigRetry, KindDecidesWhateverTheTextSays) {
    using config::Error;
    using config::ErrorKind;
    const std::pair<Error, bool> cases[] = {
        // The text would say yes (it holds "connection" or " 503"); the kind says no.
        {Error(ErrorKind::not_sent, "refusing to send credentials over a plain connection"), false},
        {Error(ErrorKind::unreadable_body, "error decoding response body: bad connection 503"), false},
        {Error(ErrorKind::http_status, "request failed (404): connection", 404), false},
        {Error(ErrorKind::http_status, "session expired \xE2\x80\x94 please sign in again", 401), false},
        // The text would say no; the kind says yes.
        {Error(ErrorKind::http_status, "service unavailable", 503), true},
        {Error(ErrorKind::no_answer, "error sending request for url (http://h/401): peer went away"), true},
        {Error(ErrorKind::timed_out, "no reply for 401 ms"), true},
        // Without a kind of the client's, or with a transport failure it
        // could not class, nothing is retried, whatever the text holds.
        {Error(std::string("request failed (502)")), false},
        {Error(std::string("upstream said 503: connection reset")), false},
        {Error(ErrorKind::transport, "error sending request for url (http://h/): Weird server reply: timeout"), false},
    };
    for (const auto& [error, want] : cases) EXPECT_EQ(config::is_retryable(error), want) << error;
}

TEST_F(ConfigPeerTest, ErrorsCarryTheirKindAndKeepTheirText) {
    auto client = config::http_client();
    config::HttpRequest plain;
    plain.url = "http://192.0.2.1/orgs";
    plain.bearer = kToken;
    auto refused = client->send(plain);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, config::ErrorKind::not_sent);

    svc.answer("GET", peers::AccountService::ORGS, peers::Reply::status_only(404));
    auto missing = config::request_json(*client, "GET", svc.base_url() + "/orgs", kToken, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "request failed (404)");
    EXPECT_EQ(missing.error().kind, config::ErrorKind::http_status);
    EXPECT_EQ(missing.error().status, 404);

    svc.answer("GET", peers::AccountService::ORGS, peers::Reply::json("{not json"));
    auto garbled = config::request_json(*client, "GET", svc.base_url() + "/orgs", kToken, std::nullopt);
    ASSERT_FALSE(garbled.has_value());
    EXPECT_EQ(garbled.error().text.rfind("error decoding response body: ", 0), 0u) << garbled.error();
    EXPECT_EQ(garbled.error().kind, config::ErrorKind::unreadable_body);

    peers::Reply slow = peers::Reply::json("{}");
    slow.delay = 3s;
    svc.answer("GET", peers::AccountService::HEALTH, slow);
    config::HttpRequest late;
    late.url = svc.base_url() + "/health";
    late.timeout = 200ms;
    auto timed_out = client->send(late);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().kind, config::ErrorKind::timed_out);
}

TEST(ConfigBearerPeerTest, PlainHttpCarriesTheBearerOnlyToThisMachine) {
    const std::string refused = "refusing to send credentials over plain http";
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:9/x", true},
        {"http://127.255.255.254:9/x", true},
        {"http://[::1]:9/x", true},
        {"http://localhost:9/x", true},
        // The URL parser writes it as 127.0.0.1 before the check, and that is
        // where the request goes.
        {"http://127.1:9/x", true},
        // Refused before any name is looked up or anything is sent.
        {"http://127.example.net:9/x", false},
        {"http://127.0.0.1.example.net:9/x", false},
        {"http://[::ffff:127.0.0.1]:9/x", false},
        {"http://128.0.0.1:9/x", false},
    };
    auto client = config::http_client();
    ASSERT_TRUE(client);
    for (const auto& [url, loopback] : cases) {
        config::HttpRequest req;
        req.url = url;
        req.bearer = kToken;
        req.timeout = 2s;
        auto r = client->send(req);
        ASSERT_FALSE(r.has_value()) << url;  // nothing listens on port 9
        EXPECT_EQ(r.error().text.find(refused) == std::string::npos, loopback) << url << ": " << r.error();
    }
}

}  // namespace config_test
