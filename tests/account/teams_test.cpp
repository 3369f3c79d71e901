#include "account/teams.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "account/identity.hpp"
#include "peers/account_service.hpp"
#include "base/text_util.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

using namespace std::chrono_literals;

namespace teams_test {

using test_support::ScopedEnv;

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* TOKEN = "team-test-token";

// A signed-in user, an account service that wants that user's token, and
// a test clock for the cache ages and the retry waits.
class TeamsPeerTest : public ::testing::Test {
protected:
    TeamsPeerTest()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          base_env_("CORVOLIN_SYNC_BASE", svc_.base_url()),
          clock_use_(clock_) {}

    void SetUp() override {
        cache::clear();
        teams::LAST_ATTEMPT = 0;
        svc_.require_token(TOKEN);
        ASSERT_TRUE(auth::save(app(), {TOKEN, Json{{"id", "user-1"}}}).has_value());
        app().add_page_listener("main", "auth:expired");
    }
    void TearDown() override { workers::wait_all(); }

    framework::App& app() { return app_.app(); }
    // The team calls seen by the service (the sync passes that writes ask
    // for are left out).
    std::vector<peers::Request> log() {
        // Writes kick a sync pass, which may look up the current team in
        // the background; let it finish so it can't land inside a count.
        workers::wait_all();
        std::vector<peers::Request> out;
        for (auto& r : svc_.requests())
            if (r.path.rfind("/sync", 0) != 0) out.push_back(std::move(r));
        return out;
    }
    std::size_t requests() { return log().size(); }

    peers::AccountService svc_;
    test_support::TempDir dir_{"teams"};
    ScopedEnv data_env_;
    ScopedEnv base_env_;
    test_support::FakeKeyring keychain_;
    clk::TestClock clock_;
    clk::Use clock_use_;
    framework::testing::HeadlessApp app_;
};

TEST_F(TeamsPeerTest, ReadsAreCachedForThirtySecondsAndWritesDropWhatTheyMakeStale) {
    using Op = std::function<teams::Result<Json>()>;
    struct Case {
        const char* name;
        Op read;
        Op write;
    };
    auto& a = app();
    const Case cases[] = {
        {"members", [&] { return teams::list_members(a, "o1"); }, [&] { return teams::remove_member(a, "o1", "u2"); }},
        {"org invites", [&] { return teams::list_org_invites(a, "o1"); },
         [&] { return teams::invite_member(a, "o1", "x@y.z", std::nullopt); }},
        {"org invites (withdraw)", [&] { return teams::list_org_invites(a, "o1"); },
         [&] { return teams::delete_invite(a, "o1", "x@y.z"); }},
        {"orgs", [&] { return teams::list_orgs(a); }, [&] { return teams::create_org(a, "New team"); }},
        {"my invites", [&] { return teams::list_invites(a); }, [&] { return teams::accept_invite(a, "o9"); }},
        {"orgs (accept)", [&] { return teams::list_orgs(a); }, [&] { return teams::accept_invite(a, "o9"); }},
        {"usage", [&] { return teams::get_org_usage(a, "o1"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache::clear();
        std::size_t before = requests();
        ASSERT_TRUE(c.read().has_value());
        clock_.advance(29s);
        ASSERT_TRUE(c.read().has_value());
        EXPECT_EQ(requests(), before + 1) << "a read within 30 s is answered from the cache";
        clock_.advance(2s);
        ASSERT_TRUE(c.read().has_value());
        EXPECT_EQ(requests(), before + 2) << "an older answer is asked again";
        if (!c.write) continue;
        ASSERT_TRUE(c.write().has_value());
        ASSERT_TRUE(c.read().has_value());
        EXPECT_EQ(requests(), before + 4) << "the write dropped the cached read";
    }

    // The cache belongs to the profile: another user never sees these answers.
    cache::clear();
    ASSERT_TRUE(teams::list_members(a, "o1").has_value());
    EXPECT_TRUE(cache::contains("team:u_user-1:members:o1"));
    ASSERT_TRUE(auth::save(a, {TOKEN, Json{{"id", "user-2"}}}).has_value());
    std::size_t before = requests();
    ASSERT_TRUE(teams::list_members(a, "o1").has_value());
    EXPECT_EQ(requests(), before + 1);

    // Members of another team are cached on their own.
    ASSERT_TRUE(teams::list_members(a, "o2").has_value());
    EXPECT_EQ(requests(), before + 2);
}

TEST_F(TeamsPeerTest, IdsAndAddressesArePercentEncodedInPaths) {
    struct Case {
        std::function<teams::Result<Json>()> call;
        const char* method;
        const char* target;
    };
    auto& a = app();
    const Case cases[] = {
        {[&] { return teams::delete_invite(a, "org-1", "a+b@example.com"); }, "DELETE",
         "/orgs/org-1/invites/a%2Bb%40example.com"},
        {[&] { return teams::remove_member(a, "org-1", "uid/../x y"); }, "DELETE",
         "/orgs/org-1/members/uid%2F..%2Fx%20y"},
        // A team id can't reach another path or add a query either.
        {[&] { return teams::list_members(a, "../admin?all=1"); }, "GET", "/orgs/..%2Fadmin%3Fall%3D1/members"},
        {[&] { return teams::get_org_usage(a, "t#1"); }, "GET", "/orgs/t%231/usage"},
        {[&] { return teams::list_org_invites(a, "Ünï"); }, "GET", "/orgs/%C3%9Cn%C3%AF/invites"},
        {[&] { return teams::invite_member(a, "a&b", "q@r.s", "admin"); }, "POST", "/orgs/a%26b/invites"},
        {[&] { return teams::list_members(a, "Team_1.~-"); }, "GET", "/orgs/Team_1.~-/members"},
    };
    for (const auto& c : cases) {
        svc_.http().clear_log();
        ASSERT_TRUE(c.call().has_value()) << c.target;
        auto sent = log();
        ASSERT_EQ(sent.size(), 1u) << c.target;
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, c.target);
    }
    EXPECT_EQ(text_util::percent_encode("a+b@c.d ~"), "a%2Bb%40c.d%20~");
}

TEST_F(TeamsPeerTest, RequestBodiesAndTheBearerToken) {
    auto& a = app();
    ASSERT_TRUE(teams::invite_member(a, "o1", "x@y.z", std::nullopt).has_value());
    ASSERT_TRUE(teams::invite_member(a, "o1", "x@y.z", "admin").has_value());
    ASSERT_TRUE(teams::create_org(a, "  Spaced name ").has_value());
    ASSERT_TRUE(teams::accept_invite(a, "o7").has_value());
    teams::record_onboarded(a);
    auto sent = log();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].body, R"({"email":"x@y.z","role":"editor"})");
    EXPECT_EQ(sent[1].body, R"({"email":"x@y.z","role":"admin"})");
    EXPECT_EQ(sent[2].body, R"({"name":"  Spaced name "})");
    EXPECT_EQ(sent[3].body, R"({"orgId":"o7"})");
    EXPECT_EQ(sent[4].target, "/me/onboarding");
    EXPECT_EQ(sent[4].body, "{}");
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + TOKEN);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

TEST_F(TeamsPeerTest, CurrentTeamIsPickedAndKept) {
    auto& a = app();
    // A listing without "orgs" is an empty list and picks nothing.
    svc_.answer("GET", peers::AccountService::ORGS, peers::Reply::json(R"({"other":1})"));
    auto empty = teams::list_orgs(a);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(*empty, (Json{{"currentOrg", ""}, {"orgs", Json::array()}}));

    // The first team becomes current when there is none.
    cache::clear();
    svc_.answer("GET", peers::AccountService::ORGS,
                peers::Reply::json(R"({"orgs":[{"orgId":"o1","name":"One","role":"owner"},{"orgId":"o2"}]})"));
    auto listed = teams::list_orgs(a);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)["currentOrg"], "o1");
    EXPECT_EQ((*listed)["orgs"].size(), 2u);
    EXPECT_EQ(identity::current_org(a), "o1");

    // White space is a team for the listing, but not for the background pick.
    cache::clear();
    identity::set_current_org(a, " ");
    EXPECT_EQ((*teams::list_orgs(a))["currentOrg"], " ");
    teams::resolve_current_org(a);
    EXPECT_EQ(identity::current_org(a), "o1");

    // A created team without an id leaves the current team alone, but the
    // listing is still asked again.
    svc_.answer("POST", peers::AccountService::ORGS, peers::Reply::json(R"({"orgId":5})"));
    std::size_t before = svc_.count("GET", "/orgs");
    ASSERT_TRUE(teams::create_org(a, "x").has_value());
    EXPECT_EQ(identity::current_org(a), "o1");
    ASSERT_TRUE(teams::list_orgs(a).has_value());
    EXPECT_EQ(svc_.count("GET", "/orgs"), before + 1);

    svc_.answer("POST", peers::AccountService::ORGS, peers::Reply::json(R"({"orgId":"o-new"})"));
    ASSERT_TRUE(teams::create_org(a, "y").has_value());
    EXPECT_EQ(identity::current_org(a), "o-new");

    // Accepting an invitation makes the argument current, whatever the reply says.
    svc_.answer("POST", peers::AccountService::INVITES_ACCEPT, peers::Reply::json(R"({"orgId":"other"})"));
    ASSERT_TRUE(teams::accept_invite(a, "o-invited").has_value());
    EXPECT_EQ(identity::current_org(a), "o-invited");
    // ... and the new team's shared rows are synchronised.
    ASSERT_TRUE(workers::wait_all_for(20s));
    bool pulled = false;
    for (const auto& r : svc_.requests_to("GET", "/sync")) pulled |= r.query_param("ns") == "org:o-invited";
    EXPECT_TRUE(pulled);

    // A failed call changes nothing.
    svc_.answer("POST", peers::AccountService::INVITES_ACCEPT, peers::Reply::status_only(403));
    EXPECT_EQ(teams::accept_invite(a, "o-denied").error(), "request failed (403)");
    EXPECT_EQ(identity::current_org(a), "o-invited");
}

TEST_F(TeamsPeerTest, BackgroundPickAsksAtMostOncePerMinute) {
    auto& a = app();
    auto asked = [&] { return svc_.count("GET", "/orgs"); };
    // No team to pick, so every pass would ask again without the spacing.
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 1u);
    clock_.advance(59s);
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 1u);
    clock_.advance(1s);
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 2u);

    // Past the minute, a listing the team view cached meanwhile is used.
    clock_.advance(45s);
    ASSERT_TRUE(teams::list_orgs(a).has_value());
    EXPECT_EQ(asked(), 3u);
    clock_.advance(15s);
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 3u);

    // With a current team nothing is asked.
    identity::set_current_org(a, "o1");
    clock_.advance(120s);
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 3u);

    identity::set_current_org(a, "");
    svc_.answer("GET", peers::AccountService::ORGS, peers::Reply::json(R"({"orgs":[{"orgId":"o5"}]})"));
    teams::resolve_current_org(a);
    EXPECT_EQ(asked(), 4u);
    EXPECT_EQ(identity::current_org(a), "o5");
}

TEST_F(TeamsPeerTest, UnauthorisedSignsOutAndOtherFailuresKeepTheSession) {
    auto& a = app();
    svc_.script("GET", peers::AccountService::ORG_MEMBERS, {peers::Reply::status_only(403)});
    EXPECT_EQ(teams::list_members(a, "o1").error(), "request failed (403)");
    EXPECT_TRUE(auth::load(a).has_value());

    // Server errors are retried; the third attempt's answer counts.
    svc_.script("GET", peers::AccountService::ORG_USAGE,
                {peers::Reply::status_only(503), peers::Reply::status_only(503)});
    auto usage = teams::get_org_usage(a, "o1");
    ASSERT_TRUE(usage.has_value()) << usage.error();
    EXPECT_EQ(svc_.count("GET", "/orgs/o1/usage"), 3u);

    svc_.http().clear_log();
    svc_.require_token("another-token");
    EXPECT_EQ(teams::list_orgs(a).error(), "session expired \xE2\x80\x94 please sign in again");
    EXPECT_EQ(requests(), 1u) << "a 401 is not tried again";
    EXPECT_FALSE(auth::load(a).has_value());
    app_.wait_idle();
    EXPECT_EQ(app_.window("main").payloads("auth:expired").size(), 1u);

    // Signed out now: nothing is sent at all.
    svc_.http().clear_log();
    EXPECT_EQ(teams::list_members(a, "o1").error(), "not signed in");
    EXPECT_EQ(teams::create_org(a, "x").error(), "not signed in");
    EXPECT_EQ(teams::fetch_onboarded(a).error(), "not signed in");
    EXPECT_EQ(requests(), 0u);
    // The background pick still counts as an attempt.
    clock_.advance(120s);
    teams::resolve_current_org(a);
    EXPECT_EQ(teams::LAST_ATTEMPT.load(),
              static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::seconds>(clk::wall_now().time_since_epoch()).count()));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(TeamsPeerTest, EmptySuccessfulReplyIsSuccessButGarbageIsNot) {
    auto& a = app();
    ASSERT_TRUE(teams::list_members(a, "o1").has_value());
    svc_.answer("DELETE", peers::AccountService::ORG_MEMBER, peers::Reply::json("", 204));
    auto removed = teams::remove_member(a, "o1", "u1");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_TRUE(removed->is_null());
    EXPECT_FALSE(cache::contains(teams::cache_key(a, "members:o1")));

    ASSERT_TRUE(teams::list_org_invites(a, "o1").has_value());
    svc_.answer("DELETE", peers::AccountService::ORG_INVITE, peers::Reply::json("<html>ok</html>"));
    auto withdrawn = teams::delete_invite(a, "o1", "x@y.z");
    ASSERT_FALSE(withdrawn.has_value());
    EXPECT_EQ(withdrawn.error().rfind("error decoding response body: ", 0), 0u) << withdrawn.error();
    EXPECT_TRUE(cache::contains(teams::cache_key(a, "orgInvites:o1")));
}

TEST_F(TeamsPeerTest, OnboardingRecord) {
    auto& a = app();
    const std::pair<const char*, bool> replies[] = {
        {R"({"completed":true})", true},
        {R"({"completed":false})", false},
        {R"({"completed":"yes"})", false},
        {R"({})", false},
    };
    for (const auto& [body, expected] : replies) {
        svc_.answer("GET", peers::AccountService::ONBOARDING, peers::Reply::json(body));
        auto done = teams::fetch_onboarded(a);
        ASSERT_TRUE(done.has_value()) << body;
        EXPECT_EQ(*done, expected) << body;
    }
    EXPECT_EQ(svc_.count("GET", "/me/onboarding"), 4u) << "never cached";

    diag::Capture capture;
    svc_.answer("POST", peers::AccountService::ONBOARDING, peers::Reply::status_only(404));
    teams::record_onboarded(a);
    EXPECT_EQ(capture.err_lines(),
              std::vector<std::string>{"[onboarding] couldn't record completion server-side: request failed (404)"});
}

}  // namespace teams_test
