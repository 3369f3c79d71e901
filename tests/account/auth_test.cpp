#include "account/auth.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "store/cache.hpp"
#include "base/clk.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "base/json_util.hpp"
#include "peers/account_service.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;

namespace auth_test {

using test_support::base64url;
using test_support::ScopedEnv;

std::string token_with_claims(std::string_view claims_json) { return "hdr." + base64url(claims_json) + ".sig"; }

// 2024-01-01T00:00:00Z, the test clock's wall start.
constexpr std::uint64_t NOW = 1704067200;

const char* const IDENTITY_EVENTS[] = {"auth:expired",     "identity:changed", "dictionary:updated",
                                       "snippets:updated", "history:updated",  "notes:updated"};

// A data directory of its own, the keyring fake, the test clock, and an
// application whose main page listens to the sign-out announcements.
class AuthTest : public ::testing::Test {
protected:
    AuthTest() : xdg_("XDG_DATA_HOME", dir_.string()), clock_use_(clock_) {
        for (const char* e : IDENTITY_EVENTS) app_.app().add_page_listener("main", e);
    }
    framework::App& app() { return app_.app(); }
    fs::path auth_file() { return *auth::auth_path(app()); }
    std::string file_bytes() {
        std::ifstream in(auth_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> event_names() {
        app_.wait_idle();
        std::vector<std::string> names;
        for (const auto& e : app_.window("main").events()) names.push_back(e.event);
        return names;
    }
    std::optional<std::string> keyring_token() {
        return keyring_->item(std::string(auth::KEYRING_SERVICE), std::string(auth::KEYRING_ACCOUNT));
    }

    test_support::TempDir dir_{"auth"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    clk::TestClock clock_;
    clk::Use clock_use_;
    framework::testing::HeadlessApp app_;
};

TEST_F(AuthTest, ExpiryFollowsTheSecondSegmentsExp) {
    std::string exp_below_30 = base64url(R"({"exp":10})");
    // A claims text whose base64url form uses "-" or "_", to show that the
    // standard alphabet's "+" and "/" are refused.
    std::string urlsafe = base64url(R"({"exp":10,"p":"~~~???"})");
    ASSERT_NE(urlsafe.find_first_of("-_"), std::string::npos);
    std::string standard = urlsafe;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;

    struct Case {
        std::string token;
        bool expired;
    };
    const Case cases[] = {
        {token_with_claims(R"({"exp":)" + std::to_string(NOW + 31) + "}"), false},
        {token_with_claims(R"({"exp":)" + std::to_string(NOW + 30) + "}"), true},
        {token_with_claims(R"({"exp":)" + std::to_string(NOW - 100) + "}"), true},
        {token_with_claims(R"({"exp":10})"), true},
        {token_with_claims(R"({"exp":0})"), true},
        {token_with_claims(R"({"exp":"10"})"), false},
        {token_with_claims(R"({"exp":10.0})"), false},
        {token_with_claims(R"({"exp":1e1})"), false},
        {token_with_claims(R"({"exp":-5})"), false},
        {token_with_claims(R"({"sub":"x"})"), false},
        {token_with_claims(R"([10])"), false},
        {token_with_claims("not json"), false},
        {"x." + exp_below_30, true},              // one "." : everything after it
        {"x.", false},                            // empty segment: no JSON
        {exp_below_30, false},                    // no "." at all
        {"x." + exp_below_30 + "==.sig", false},  // padding refused
        {"x." + urlsafe + ".sig", true},
        {"x." + standard + ".sig", false},  // "+" and "/" refused
    };
    for (const auto& c : cases) EXPECT_EQ(auth::is_expired(c.token), c.expired) << c.token;
}

TEST_F(AuthTest, SaveKeepsTheTokenInTheKeyringAndTheUserInAnOwnerOnlyFile) {
    auth::StoredAuth session{"tok.secret-1", Json{{"id", "u1"}, {"name", "Ada"}}};
    ASSERT_TRUE(auth::save(app(), session));

    struct stat st {};
    ASSERT_EQ(::stat(auth_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_bytes(), "{\n  \"user\": {\n    \"id\": \"u1\",\n    \"name\": \"Ada\"\n  }\n}");
    EXPECT_EQ(keyring_token(), "tok.secret-1");
    EXPECT_FALSE(fs::exists(auth_file().string() + ".tmp"));

    auto loaded = auth::load(app());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, "tok.secret-1");
    EXPECT_EQ(loaded->user, session.user);
    EXPECT_EQ(auth::get_auth(app()), (Json{{"user", session.user}}));

    ASSERT_TRUE(auth::clear(app()));
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(keyring_token());
    EXPECT_FALSE(auth::load(app()));
    EXPECT_EQ(auth::get_auth(app()), Json(nullptr));
    EXPECT_TRUE(auth::clear(app())) << "clearing without a session succeeds";
}

TEST_F(AuthTest, TheKeyringIsAskedOncePerSession) {
    ASSERT_TRUE(auth::save(app(), {"tok-a", Json{{"id", "u1"}}}));
    auto gets = keyring_->gets();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(auth::load(app()));
    EXPECT_EQ(keyring_->gets(), gets);
}

TEST_F(AuthTest, AnUnreadableKeyringMeansSignedOutAndIsAskedOnce) {
    ASSERT_TRUE(store::atomic_write(auth_file(), R"({"user":{"id":"u1"}})", 0600));
    keyring_->fail_reads(true);
    diag::Capture capture;
    EXPECT_FALSE(auth::load(app()));
    EXPECT_FALSE(auth::load(app()));
    EXPECT_EQ(keyring_->gets(), 1u);
    ASSERT_EQ(capture.err_lines().size(), 1u);
    EXPECT_TRUE(capture.err_lines()[0].starts_with("[auth] ")) << capture.err_lines()[0];
}

TEST_F(AuthTest, ARefusedTokenStaysInMemoryAndNeverReachesTheFile) {
    keyring_->refuse_writes(true);
    diag::Capture capture;
    ASSERT_TRUE(auth::save(app(), {"tok.kept-in-memory", Json{{"id", "u1"}}}));

    auto lines = capture.all_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("err: [auth] ")) << lines[0];
    EXPECT_EQ(lines[0].find("tok.kept-in-memory"), std::string::npos);
    EXPECT_EQ(file_bytes().find("tok"), std::string::npos);
    EXPECT_FALSE(keyring_token());

    auto loaded = auth::load(app());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, "tok.kept-in-memory");
}

TEST_F(AuthTest, ALegacyTokenMovesIntoTheKeyring) {
    ASSERT_TRUE(store::atomic_write(auth_file(), R"({"token":"legacy.tok","user":{"id":"u7"}})", 0644));
    auto loaded = auth::load(app());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, "legacy.tok");
    EXPECT_EQ(loaded->user, (Json{{"id", "u7"}}));
    EXPECT_EQ(keyring_token(), "legacy.tok");
    EXPECT_EQ(file_bytes(), "{\n  \"user\": {\n    \"id\": \"u7\"\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(auth_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(auth::load(app())->token, "legacy.tok");
}

TEST_F(AuthTest, ALegacyTokenStaysInItsFileWhenTheKeyringRefuses) {
    keyring_->refuse_writes(true);
    const std::string legacy = R"({"token":"legacy.tok","user":null})";
    ASSERT_TRUE(store::atomic_write(auth_file(), legacy, 0600));
    diag::Capture capture;
    auto loaded = auth::load(app());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, "legacy.tok");
    EXPECT_EQ(loaded->user, Json(nullptr));
    EXPECT_EQ(file_bytes(), legacy) << "the session must survive the next start";
    ASSERT_EQ(capture.err_lines().size(), 1u);
    EXPECT_TRUE(capture.err_lines()[0].starts_with("[auth] "));
    EXPECT_EQ(capture.err_lines()[0].find("legacy.tok"), std::string::npos);
}

TEST_F(AuthTest, WhatCountsAsASession) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool keyring_has_token;
        bool signed_in;
    };
    const Case cases[] = {
        {"no file", std::nullopt, true, false},
        {"no user key", R"({"name":"x"})", true, false},
        {"not JSON", "{", true, false},
        {"not an object", "[1]", true, false},
        {"null user with a token", R"({"user":null})", true, true},
        {"user but no token anywhere", R"({"user":{"id":"u"}})", false, false},
        {"legacy token is not a string", R"({"token":5,"user":{"id":"u"}})", false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(auth::clear(app()));
        if (c.keyring_has_token) {
            ASSERT_TRUE(keyring_->set(auth::KEYRING_SERVICE, auth::KEYRING_ACCOUNT, "tok"));
        }
        if (c.file) {
            ASSERT_TRUE(store::atomic_write(auth_file(), *c.file, 0600));
        }
        EXPECT_EQ(auth::load(app()).has_value(), c.signed_in) << c.name;
    }
}

TEST_F(AuthTest, AnExpiredTokenSignsOutWithTheEventsInOrder) {
    ASSERT_TRUE(auth::save(app(), {token_with_claims(R"({"exp":10})"), Json{{"id", "u1"}}}));
    cache::put("team:u_u1:orgs", Json::object());
    EXPECT_FALSE(auth::valid_token(app()));
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(keyring_token());
    EXPECT_FALSE(cache::contains("team:u_u1:orgs"));
    EXPECT_EQ(event_names(), std::vector<std::string>(std::begin(IDENTITY_EVENTS), std::end(IDENTITY_EVENTS)));
    for (const auto& e : app_.window("main").events()) EXPECT_EQ(e.payload, Json(nullptr)) << e.event;
}

TEST_F(AuthTest, AValidTokenIsReturnedAsStored) {
    std::string token = " " + token_with_claims(R"({"exp":)" + std::to_string(NOW + 3600) + "}");
    ASSERT_TRUE(auth::save(app(), {token, nullptr}));
    EXPECT_EQ(auth::valid_token(app()), token);
    EXPECT_TRUE(event_names().empty());
}

// The status rule of the team and sync calls against the account service.
class AuthPeerTest : public AuthTest {
protected:
    AuthPeerTest() : base_("CORVOLIN_SYNC_BASE", service_.base_url()) {}
    peers::AccountService service_;
    ScopedEnv base_;
};

TEST_F(AuthPeerTest, GuardSignsOutOnlyOn401) {
    struct Case {
        int status;
        std::optional<std::string> error;
        bool signed_in_after;
    };
    const Case cases[] = {
        {200, std::nullopt, true},
        {204, "error decoding response body", true},  // passes the guard, then the empty body fails to decode
        {403, "request failed (403)", true},
        {500, "request failed (500)", true},
        {401, "session expired \xE2\x80\x94 please sign in again", false},
    };
    for (const auto& c : cases) {
        app_.window("main").clear_records();
        ASSERT_TRUE(auth::save(app(), {"tok-1", Json{{"id", "u1"}}}));
        service_.script("GET", peers::AccountService::ORGS,
                        {peers::Reply::json(c.status == 204 ? "" : "{}", c.status)});
        auto client = config::http_client();
        ASSERT_TRUE(client);
        auto token = auth::valid_token(app());
        ASSERT_TRUE(token);
        auto r = config::request_json(*client, "GET", service_.base_url() + "/orgs", *token, std::nullopt,
                                      auth::guard_for(app()));
        if (c.error) {
            ASSERT_FALSE(r) << c.status;
            EXPECT_TRUE(r.error().text.starts_with(*c.error)) << r.error();
        } else {
            EXPECT_TRUE(r) << c.status;
        }
        EXPECT_EQ(auth::load(app()).has_value(), c.signed_in_after) << c.status;
        if (c.signed_in_after) {
            EXPECT_TRUE(event_names().empty()) << c.status;
        } else {
            EXPECT_EQ(event_names(), std::vector<std::string>(std::begin(IDENTITY_EVENTS), std::end(IDENTITY_EVENTS)));
        }
    }
    auto sent = service_.requests_to("GET", "/orgs");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
}

}  // namespace auth_test
