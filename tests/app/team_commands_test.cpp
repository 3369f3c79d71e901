#include "app/team_commands.hpp"

#include <curl/curl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "app/commands.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "account/teams.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;

namespace team_commands_test {

using test_support::ScopedEnv;

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* TOKEN = "command-test-token";

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Follows the sign-in page to the loopback responder; the final status.
long browse(const std::string& url) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
}

// The commands as the front end calls them, against the account service.
class TeamCommandsPeerTest : public ::testing::Test {
protected:
    TeamCommandsPeerTest()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          sync_env_("CORVOLIN_SYNC_BASE", svc_.base_url()),
          login_env_("CORVOLIN_LOGIN_BASE", svc_.login_url()),
          opener_env_("CORVOLIN_OPENER", (dir_ / "opener.sh").string()),
          app_(framework::testing::test_description(), test_support::dispatch_commands()) {
        std::ofstream(dir_ / "opener.sh")
            << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened.txt").string() << "'\n";
        fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
    }
    void SetUp() override {
        commands::register_team_commands();
        cache::clear();
        teams::LAST_ATTEMPT = 0;
        svc_.require_token(TOKEN);
        ASSERT_TRUE(auth::save(app_.app(), {TOKEN, Json{{"id", "u-1"}}}).has_value());
    }
    void TearDown() override { EXPECT_TRUE(workers::wait_all_for(20s)); }
    std::expected<Json, std::string> invoke(std::string_view cmd, Json args = Json::object()) {
        return app_.invoke("main", cmd, std::move(args));
    }

    peers::AccountService svc_;
    test_support::TempDir dir_{"teamcmd"};
    ScopedEnv data_env_, sync_env_, login_env_, opener_env_;
    test_support::FakeKeyring keychain_;
    framework::testing::HeadlessApp app_;
};

TEST_F(TeamCommandsPeerTest, TeamCommandsReachTheServiceWithTheirArguments) {
    svc_.answer("GET", peers::AccountService::ORGS, peers::Reply::json(R"({"orgs":[{"orgId":"o 1","role":"owner"}]})"));
    svc_.answer("DELETE", peers::AccountService::ORG_MEMBER, peers::Reply::json("", 204));
    struct Case {
        const char* command;
        Json args;
        Json reply;
        const char* method;
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"list_orgs", Json::object(), Json::parse(R"({"currentOrg":"o 1","orgs":[{"orgId":"o 1","role":"owner"}]})"),
         "GET", "/orgs", ""},
        {"create_org", {{"name", "Crew"}}, {{"orgId", "org-1"}}, "POST", "/orgs", R"({"name":"Crew"})"},
        {"list_invites", Json::object(), {{"invites", Json::array()}}, "GET", "/invites", ""},
        {"accept_invite", {{"orgId", "o2"}}, {{"ok", true}}, "POST", "/invites/accept", R"({"orgId":"o2"})"},
        {"list_members", {{"orgId", "o 1"}}, {{"members", Json::array()}}, "GET", "/orgs/o%201/members", ""},
        {"remove_member", {{"orgId", "o 1"}, {"uid", "u/2"}}, nullptr, "DELETE", "/orgs/o%201/members/u%2F2", ""},
        {"list_org_invites", {{"orgId", "o 1"}}, {{"invites", Json::array()}}, "GET", "/orgs/o%201/invites", ""},
        {"invite_member",
         {{"orgId", "o 1"}, {"email", "a+b@c.d"}},
         {{"emailed", true}},
         "POST",
         "/orgs/o%201/invites",
         R"({"email":"a+b@c.d","role":"editor"})"},
        {"invite_member",
         {{"orgId", "o 1"}, {"email", "a@c.d"}, {"role", nullptr}},
         {{"emailed", true}},
         "POST",
         "/orgs/o%201/invites",
         R"({"email":"a@c.d","role":"editor"})"},
        {"invite_member",
         {{"orgId", "o 1"}, {"email", "a@c.d"}, {"role", "admin"}},
         {{"emailed", true}},
         "POST",
         "/orgs/o%201/invites",
         R"({"email":"a@c.d","role":"admin"})"},
        {"delete_invite",
         {{"orgId", "o 1"}, {"email", "a+b@c.d"}},
         {{"ok", true}},
         "DELETE",
         "/orgs/o%201/invites/a%2Bb%40c.d",
         ""},
        {"get_org_usage",
         {{"orgId", "o 1"}},
         Json::parse(R"({"members":[],"totals":{"seconds":0,"words":0}})"),
         "GET",
         "/orgs/o%201/usage",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        svc_.http().clear_log();
        auto reply = invoke(c.command, c.args);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(*reply, c.reply);
        auto sent = svc_.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].body, c.body);
        ASSERT_TRUE(workers::wait_all_for(20s));  // a sync pass some writes asked for
    }
}

TEST_F(TeamCommandsPeerTest, ArgumentAndServiceErrorsAreTheReplies) {
    EXPECT_EQ(invoke("list_members").error(),
              "invalid args `orgId` for command `list_members`: command list_members missing required key orgId");
    EXPECT_EQ(invoke("remove_member", {{"orgId", "o1"}}).error(),
              "invalid args `uid` for command `remove_member`: command remove_member missing required key uid");
    auto wrong = invoke("create_org", {{"name", 5}});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().rfind("invalid args `name` for command `create_org`: ", 0), 0u) << wrong.error();
    auto method = invoke("start_google_signin", {{"method", true}});
    ASSERT_FALSE(method.has_value());
    EXPECT_EQ(method.error().rfind("invalid args `method` for command `start_google_signin`: ", 0), 0u);
    EXPECT_TRUE(svc_.requests().empty());

    svc_.answer("GET", peers::AccountService::ORG_USAGE, peers::Reply::status_only(404));
    EXPECT_EQ(invoke("get_org_usage", {{"orgId", "o1"}}).error(), "request failed (404)");
    ASSERT_TRUE(auth::clear(app_.app()).has_value());
    EXPECT_EQ(invoke("list_orgs").error(), "not signed in");
}

TEST_F(TeamCommandsPeerTest, SignInCommandOpensThePageAndTheBrowserCompletesIt) {
    svc_.sign_in_as({.token = "fresh-token", .user = R"({"id":"u-2"})"});
    svc_.require_token("fresh-token");  // the after-sign-in work uses the new session
    app_.app().add_page_listener("main", "auth:signed-in");
    auto reply = invoke("start_google_signin", {{"method", "email"}, {"mode", nullptr}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->is_null());

    std::ifstream in(dir_ / "opened.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string opened = ss.str();
    EXPECT_NE(opened.find("&method=email&mode=signup"), std::string::npos) << opened;
    EXPECT_EQ(browse(opened), 200);
    ASSERT_TRUE(workers::wait_all_for(20s));
    app_.wait_idle();
    EXPECT_EQ(app_.window("main").payloads("auth:signed-in"), (std::vector<Json>{Json{{"user", {{"id", "u-2"}}}}}));
    auto session = auth::load(app_.app());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->token, "fresh-token");
    EXPECT_EQ(svc_.count("GET", "/orgs"), 1u);
}

}  // namespace team_commands_test
