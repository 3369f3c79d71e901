#include "account/auth.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/cache.hpp"
#include "base/clk.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "account/identity.hpp"
#include "peers/account_service.hpp"
#include "account/teams.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;

namespace auth_signin_test {

using test_support::base64url;
using test_support::ScopedEnv;

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A bearer token whose middle segment carries "exp".
std::string token_expiring_at(std::int64_t exp) { return "hdr." + base64url(Json{{"exp", exp}}.dump()) + ".sig"; }

std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a browser sees at the end of a visit.
struct Visit {
    long status = 0;
    std::string body;
    std::string url;  // where it ended up
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// The test browser: opens the address and follows the sign-in page's
// redirect to the loopback responder.
Visit browse(const std::string& url) {
    Visit v;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &v.body);
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &v.status);
        char* last = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last);
        if (last) v.url = last;
    }
    curl_easy_cleanup(h);
    return v;
}

int connect_to(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` as it is and returns every byte of the answer.
std::string raw_exchange(unsigned port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "(refused)";
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string query_value(const std::string& url, const std::string& key) {
    auto q = url.find('?');
    if (q == std::string::npos) return {};
    return auth::parse_query(std::string_view(url).substr(q + 1))[key];
}

// ------------------------------------------------------------ pure parts

TEST(LoginTest, RequestTargetIsTheSecondPieceOfTheFirstLine) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET /cb?state=a HTTP/1.1\r\nHost: x\r\n\r\n", "/cb?state=a"},
        {"POST   /x\t HTTP/1.1", "/x"},
        {"GET\r\n/cb?x=1 HTTP/1.1", std::nullopt},
        {"GET", std::nullopt},
        {"", std::nullopt},
        {"  GET /a", "/a"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(auth::request_target(text), expected) << text;
}

TEST(LoginTest, QueryParsingAndPercentDecoding) {
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(auth::parse_query("state=a&token=t&state=b"), (Map{{"state", "b"}, {"token", "t"}}));
    EXPECT_EQ(auth::parse_query("&&=v&flag&k%3D=x%26y"), (Map{{"flag", ""}, {"k=", "x&y"}}));
    EXPECT_TRUE(auth::parse_query("").empty());

    const std::pair<const char*, const char*> decodes[] = {
        {"%7B%22n%22%3A%22a%2Bb%22%7D", "{\"n\":\"a+b\"}"},
        {"a+b", "a b"},
        {"100%+sure", "100% sure"},
        {"%zz+x", "%zz x"},
        {"end%", "end%"},
        {"end%4", "end%4"},
        {"%c3%A9", "\xC3\xA9"},
        {"%FF!", "\xEF\xBF\xBD!"},
    };
    for (const auto& [in, out] : decodes) EXPECT_EQ(auth::percent_decode(in), out) << in;
}

TEST(LoginTest, SignInPageAddress) {
    struct Case {
        std::optional<std::string> method, mode;
        const char* tail;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "&method=google&mode=signup"},
        {"email", "login", "&method=email&mode=login"},
        {"Email", "Login", "&method=google&mode=signup"},
        {"google", "signup", "&method=google&mode=signup"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth::signin_url("https://x.test/login", 4321, "ab12", c.method, c.mode),
                  std::string("https://x.test/login?src=app&port=4321&state=ab12") + c.tail);

    ScopedEnv base("CORVOLIN_LOGIN_BASE", "  http://127.0.0.1:9/login/ ");
    EXPECT_EQ(config::login_base(), "http://127.0.0.1:9/login");
}

TEST(LoginTest, StateComesFromTheSystemsRandomnessOrNotAtAll) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto s = auth::make_state();
        ASSERT_TRUE(s.has_value());
        ASSERT_EQ(s->size(), 32u);
        EXPECT_EQ(s->find_first_not_of("0123456789abcdef"), std::string::npos) << *s;
        seen.insert(*s);
    }
    EXPECT_EQ(seen.size(), 20u);

    auto fixed = auth::make_state([](std::span<unsigned char> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 17);
        return true;
    });
    EXPECT_EQ(fixed, "00112233445566778899aabbccddeeff");
    auto none = auth::make_state([](std::span<unsigned char>) { return false; });
    EXPECT_EQ(none.error(), "couldn't make a sign-in state: no system randomness");
}

TEST(LoginTest, Pages) {
    for (const std::string& page : {auth::signed_in_page(), auth::expired_page(), auth::storage_failed_page()}) {
        EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.find("<title>CorvoLin</title>"), std::string::npos);
        EXPECT_NE(page.find("color-scheme:light dark"), std::string::npos);
        EXPECT_NE(page.find("-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif"), std::string::npos);
        EXPECT_NE(page.find("class=\"c\""), std::string::npos);
    }
    std::string in = auth::signed_in_page();
    EXPECT_NE(in.find("<h1>You're signed in</h1>"), std::string::npos);
    EXPECT_NE(in.find("<p>You can close this tab and return to CorvoLin.</p>"), std::string::npos);
    EXPECT_NE(in.find("max-width:22rem"), std::string::npos);
    EXPECT_NE(in.find("window.close()},1200)"), std::string::npos);
    std::string ex = auth::expired_page();
    EXPECT_NE(ex.find("\xE2\x8F\xB3"), std::string::npos);
    EXPECT_NE(ex.find("<h1>That sign-in link had expired</h1>"), std::string::npos);
    EXPECT_NE(ex.find("<p>Return to CorvoLin and click <b>Sign in</b> again \xE2\x80\x94 it only takes a "
                      "moment.</p>"),
              std::string::npos);
    EXPECT_NE(ex.find("max-width:24rem"), std::string::npos);
    EXPECT_EQ(ex.find("<script"), std::string::npos);
}

// ------------------------------------------------------------ round trips

// The account service with its sign-in page, a browser opener that writes the
// address it was given to a file, and an application whose main window's page
// listens to the sign-in events.
class LoginPeerTest : public ::testing::Test {
protected:
    LoginPeerTest()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          sync_env_("CORVOLIN_SYNC_BASE", svc_.base_url()),
          login_env_("CORVOLIN_LOGIN_BASE", svc_.login_url()),
          opener_env_("CORVOLIN_OPENER", (dir_ / "opener.sh").string()) {
        std::ofstream(dir_ / "opener.sh")
            << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened.txt").string() << "'\n";
        fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
    }

    void SetUp() override {
        cache::clear();
        teams::LAST_ATTEMPT = 0;
        for (const char* e : {"auth:signed-in", "auth:signin-failed", "identity:changed"})
            app().add_page_listener("main", e);
        svc_.answer("GET", peers::AccountService::ORGS, peers::Reply::json(R"({"orgs":[{"orgId":"team-1"}]})"));
    }
    void TearDown() override { EXPECT_TRUE(workers::wait_all_for(20s)) << "a sign-in attempt was left waiting"; }

    framework::App& app() { return app_.app(); }

    // Starts an attempt; the address the browser was asked to open.
    std::string start(std::optional<std::string> method = std::nullopt,
                      std::optional<std::string> mode = std::nullopt) {
        fs::remove(dir_ / "opened.txt");
        auto started = auth::start_google_signin(app(), method, mode);
        EXPECT_TRUE(started.has_value()) << started.error();
        std::ifstream in(dir_ / "opened.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static unsigned port_of(const std::string& url) {
        return static_cast<unsigned>(std::stoul(query_value(url, "port")));
    }

    std::vector<std::string> event_names() {
        app_.wait_idle();
        std::vector<std::string> out;
        for (const auto& e : app_.window("main").events()) out.push_back(e.event);
        return out;
    }
    bool session_file_exists() { return fs::exists(app().data_dir() / "auth.json"); }

    peers::AccountService svc_;
    test_support::TempDir dir_{"login"};
    ScopedEnv data_env_, sync_env_, login_env_, opener_env_;
    test_support::FakeKeyring keychain_;
    framework::testing::HeadlessApp app_;
};

TEST_F(LoginPeerTest, BrowserRoundTripSignsIn) {
    std::string token = token_expiring_at(now_s() + 3600);
    svc_.sign_in_as({.token = token, .user = R"({"id":"u-1","name":"Ann + Bob","email":"a+b@x.test"})"});

    std::string opened = start(std::nullopt, "login");
    std::string state = query_value(opened, "state");
    unsigned port = port_of(opened);
    EXPECT_EQ(opened, svc_.login_url() + "?src=app&port=" + std::to_string(port) + "&state=" + state +
                          "&method=google&mode=login");

    Visit v = browse(opened);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(v.url.rfind("http://127.0.0.1:" + std::to_string(port) + "/callback?", 0), 0u) << v.url;
    EXPECT_NE(v.body.find("You're signed in"), std::string::npos);
    ASSERT_TRUE(workers::wait_all_for(20s));

    auto session = auth::load(app());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->token, token);
    Json user{{"id", "u-1"}, {"name", "Ann + Bob"}, {"email", "a+b@x.test"}};
    EXPECT_EQ(session->user, user);
    EXPECT_EQ(keychain_->item(std::string(auth::KEYRING_SERVICE), std::string(auth::KEYRING_ACCOUNT)), token);

    EXPECT_EQ(event_names(), (std::vector<std::string>{"auth:signed-in", "identity:changed"}));
    EXPECT_EQ(app_.window("main").payloads("auth:signed-in"), (std::vector<Json>{Json{{"user", user}}}));
    auto ops = app_.window("main").ops();
    EXPECT_EQ(ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));

    // The after-sign-in work picked the team with the new session's token.
    auto orgs = svc_.requests_to("GET", "/orgs");
    ASSERT_EQ(orgs.size(), 1u);
    EXPECT_EQ(orgs[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(identity::current_org(app()), "team-1");
    EXPECT_EQ(identity::key(app()), "u_u-1");

    // The attempt is over: the port is closed.
    EXPECT_EQ(connect_to(port), -1);
}

TEST_F(LoginPeerTest, StrayRequestsAreAnsweredEmptyAndTheAttemptGoesOn) {
    std::string token = token_expiring_at(now_s() + 3600);
    std::string opened = start("email", "signup");
    std::string state = query_value(opened, "state");
    unsigned port = port_of(opened);
    std::string upper = state;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, state);

    const std::string empty_answer =
        "HTTP/1.1 204 No Content\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    const std::string strays[] = {
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /callback?state=" + upper + "&token=" + token + " HTTP/1.1\r\n\r\n",
        "GET /callback?state=" + state + "&token= HTTP/1.1\r\n\r\n",
        "GET /callback?state=" + state + " HTTP/1.1\r\n\r\n",
        "GET /callback?token=" + token + "&state=" + state + "&state=other HTTP/1.1\r\n\r\n",
        "garbage",
    };
    for (const auto& req : strays) EXPECT_EQ(raw_exchange(port, req), empty_answer) << req;

    // The sign-in page sending the browser back with someone else's state.
    svc_.sign_in_as({.token = token, .state = std::string(32, '0')});
    Visit forged = browse(opened);
    EXPECT_EQ(forged.status, 204);
    EXPECT_TRUE(forged.body.empty());
    EXPECT_TRUE(event_names().empty());
    EXPECT_FALSE(session_file_exists());

    // A request far longer than one read: only its first line matters.
    std::string big = "PUT /anything?state=other&state=" + state + "&token=" + token +
                      " HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n";
    std::string answer = raw_exchange(port, big);
    std::string signed_in = auth::signed_in_page();
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(signed_in.size()) + "\r\nConnection: close\r\n\r\n" + signed_in);
    ASSERT_TRUE(workers::wait_all_for(20s));
    auto session = auth::load(app());
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(session->user.is_null()) << "no user in the callback";
    EXPECT_EQ(app_.window("main").payloads("auth:signed-in"), (std::vector<Json>{Json{{"user", nullptr}}}));
}

TEST_F(LoginPeerTest, UserRecordThatIsNotJsonIsNull) {
    std::string token = token_expiring_at(now_s() + 3600);
    std::string opened = start();
    std::string reply = raw_exchange(port_of(opened), "GET /?state=" + query_value(opened, "state") +
                                                          "&token=" + token + "&user=%7Bnot+json HTTP/1.1\r\n\r\n");
    EXPECT_NE(reply.find("You're signed in"), std::string::npos);
    ASSERT_TRUE(workers::wait_all_for(20s));
    auto session = auth::load(app());
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(session->user.is_null());
}

TEST_F(LoginPeerTest, ExpiredLinkStoresNothing) {
    svc_.sign_in_as({.token = token_expiring_at(10), .user = R"({"id":"u-1"})"});
    std::string opened = start();
    Visit v = browse(opened);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(v.body, auth::expired_page());
    ASSERT_TRUE(workers::wait_all_for(20s));

    EXPECT_FALSE(session_file_exists());
    EXPECT_EQ(event_names(), std::vector<std::string>{"auth:signin-failed"});
    auto events = app_.window("main").events();
    EXPECT_EQ(events[0].text,
              R"({"reason":"expired","message":"That sign-in link had already expired. Please click Sign in again."})");
    EXPECT_EQ(app_.window("main").ops(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_EQ(connect_to(port_of(opened)), -1);
    EXPECT_EQ(svc_.count("GET", "/orgs"), 0u);
}

TEST_F(LoginPeerTest, SessionThatCannotBeSavedIsNotReportedAsSignedIn) {
    // The atomic write's temporary file can't be created where a directory is.
    fs::create_directories(app().data_dir() / "auth.json.tmp");
    diag::Capture capture;
    svc_.sign_in_as({.token = token_expiring_at(now_s() + 3600), .user = R"({"id":"u-1"})"});
    std::string opened = start();
    Visit v = browse(opened);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(v.body, auth::storage_failed_page());
    EXPECT_EQ(v.body.find("You're signed in"), std::string::npos);
    ASSERT_TRUE(workers::wait_all_for(20s));

    EXPECT_FALSE(auth::load(app()).has_value());
    EXPECT_EQ(event_names(), std::vector<std::string>{"auth:signin-failed"});
    EXPECT_EQ(app_.window("main").events()[0].text,
              std::string(R"({"reason":"storage","message":")") + std::string(auth::SIGNIN_STORAGE_MESSAGE) + "\"}");
    EXPECT_EQ(svc_.count("GET", "/orgs"), 0u) << "no after-sign-in work";
    auto lines = capture.err_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[auth] couldn't save the session: create ", 0), 0u) << lines[0];
}

TEST_F(LoginPeerTest, DeadlineEndsTheAttemptSilently) {
    clk::TestClock clock;  // every 120 ms poll moves virtual time on
    clk::Use use(clock);
    std::string opened = start();
    ASSERT_TRUE(workers::wait_all_for(20s));
    auto sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    clk::Duration waited{0};
    for (auto d : sleeps) {
        EXPECT_EQ(d, 120ms);
        waited += d;
    }
    EXPECT_GE(waited, 300s);
    EXPECT_LT(waited, 300s + 240ms);
    EXPECT_EQ(connect_to(port_of(opened)), -1);
    EXPECT_TRUE(event_names().empty());
    EXPECT_FALSE(session_file_exists());
}

TEST_F(LoginPeerTest, OpenerThatCannotStartFailsTheCommand) {
    clk::TestClock clock;  // the responder still waits out its deadline
    clk::Use use(clock);
    ScopedEnv opener("CORVOLIN_OPENER", (dir_ / "no-such-opener").string());
    auto started = auth::start_google_signin(app(), std::nullopt, std::nullopt);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().rfind("failed to start " + (dir_ / "no-such-opener").string() + ": ", 0), 0u)
        << started.error();
    ASSERT_TRUE(workers::wait_all_for(20s));
    EXPECT_TRUE(event_names().empty());
}

}  // namespace auth_signin_test
