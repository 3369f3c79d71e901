#include "account/identity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "framework/headless/headless.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;

namespace identity_test {

using test_support::read_text;
using test_support::ScopedEnv;

class IdentityTest : public ::testing::Test {
protected:
    IdentityTest() : xdg_("XDG_DATA_HOME", dir_.string()) {}
    framework::App& app() { return app_.app(); }
    fs::path data() { return app().data_dir(); }
    void sign_in(Json user) { ASSERT_TRUE(auth::save(app(), {"tok", std::move(user)})); }

    test_support::TempDir dir_{"identity"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
};

TEST_F(IdentityTest, ProfileKeyOfTheSession) {
    struct Case {
        const char* name;
        std::optional<Json> user;  // nothing: signed out
        const char* key;
    };
    const Case cases[] = {
        {"signed out", std::nullopt, "local"},
        {"no id", Json{{"name", "x"}}, "local"},
        {"numeric id", Json{{"id", 42}}, "local"},
        {"null user", Json(nullptr), "local"},
        {"blank id", Json{{"id", " \t\xE3\x80\x80 "}}, "local"},  // includes an ideographic space
        {"trimmed and mapped", Json{{"id", "  ab.c/d  "}}, "u_ab_c_d"},
        {"one underscore per character", Json{{"id", "Zo\xC3\xAB-7"}}, "u_Zo_-7"},
        {"a.b", Json{{"id", "a.b"}}, "u_a_b"},
        {"a_b shares it", Json{{"id", "a_b"}}, "u_a_b"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(auth::clear(app()));
        if (c.user) sign_in(*c.user);
        EXPECT_EQ(identity::key(app()), c.key) << c.name;
        auto dir = identity::profile_dir(app());
        ASSERT_TRUE(dir) << c.name;
        EXPECT_EQ(*dir, data() / "profiles" / c.key) << c.name;
        EXPECT_TRUE(fs::is_directory(*dir)) << c.name;
    }
}

TEST_F(IdentityTest, AnExpiredSessionKeepsItsKeyUntilCleared) {
    ASSERT_TRUE(auth::save(app(), {"x.eyJleHAiOjEwfQ.y", Json{{"id", "u1"}}}));  // "exp": 10
    EXPECT_EQ(identity::key(app()), "u_u1");
}

TEST_F(IdentityTest, LegacyFlatFilesMoveIntoTheSignedOutProfileOnly) {
    ASSERT_TRUE(store::atomic_write(data() / "history.json", "[1]"));
    ASSERT_TRUE(store::atomic_write(data() / "usage.json", "{\"old\":1}"));
    ASSERT_TRUE(store::atomic_write(data() / "settings.json", "{}"));  // the machine's, stays

    // Signed in: nothing moves.
    sign_in(Json{{"id", "u1"}});
    ASSERT_TRUE(identity::profile_dir(app()));
    EXPECT_TRUE(fs::exists(data() / "history.json"));

    ASSERT_TRUE(auth::clear(app()));
    fs::path local = data() / "profiles" / "local";
    fs::create_directories(local);
    ASSERT_TRUE(store::atomic_write(local / "usage.json", "{\"kept\":1}"));

    auto dir = identity::profile_dir(app());
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, local);
    EXPECT_FALSE(fs::exists(data() / "history.json"));
    EXPECT_EQ(read_text(local / "history.json"), "[1]");
    // A name present in both places: both stay, the profile's copy is used.
    EXPECT_EQ(read_text(data() / "usage.json"), "{\"old\":1}");
    EXPECT_EQ(read_text(local / "usage.json"), "{\"kept\":1}");
    EXPECT_TRUE(fs::exists(data() / "settings.json"));
}

TEST_F(IdentityTest, CurrentTeamFromProfileJson) {
    auto dir = identity::profile_dir(app());
    ASSERT_TRUE(dir);
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* org;
    };
    const Case cases[] = {
        {"missing", std::nullopt, ""},
        {"not JSON", "{", ""},
        {"number", R"({"currentOrg":5})", ""},
        {"untrimmed text", R"({"currentOrg":" org-1 "})", " org-1 "},
    };
    for (const auto& c : cases) {
        fs::remove(*dir / "profile.json");
        if (c.file) {
            ASSERT_TRUE(store::atomic_write(*dir / "profile.json", *c.file));
        }
        EXPECT_EQ(identity::current_org(app()), c.org) << c.name;
    }
    identity::set_current_org(app(), "org-9");
    EXPECT_EQ(read_text(*dir / "profile.json"), R"({"currentOrg":"org-9"})");
    EXPECT_EQ(identity::current_org(app()), "org-9");
    identity::set_current_org(app(), "");
    EXPECT_EQ(read_text(*dir / "profile.json"), R"({"currentOrg":""})");
    EXPECT_EQ(identity::current_org(app()), "");

    // Each profile has its own team.
    sign_in(Json{{"id", "u2"}});
    EXPECT_EQ(identity::current_org(app()), "");
}

TEST_F(IdentityTest, EmitChangedClearsTheCacheThenAnnouncesInOrder) {
    const char* const expected[] = {"identity:changed", "dictionary:updated", "snippets:updated", "history:updated",
                                    "notes:updated"};
    for (const char* e : expected) app_.app().add_page_listener("main", e);
    cache::put("team:local:orgs", Json::object());
    identity::emit_changed(app());
    EXPECT_FALSE(cache::contains("team:local:orgs"));
    app_.wait_idle();
    std::vector<std::string> names;
    for (const auto& e : app_.window("main").events()) {
        names.push_back(e.event);
        EXPECT_EQ(e.payload, Json(nullptr));
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

TEST_F(IdentityTest, ReadArrayIsTolerant) {
    fs::path p = dir_ / "a.json";
    EXPECT_TRUE(identity::read_array(p).empty());
    ASSERT_TRUE(store::atomic_write(p, "{\"a\":1}"));
    EXPECT_TRUE(identity::read_array(p).empty());
    ASSERT_TRUE(store::atomic_write(p, "[1,"));
    EXPECT_TRUE(identity::read_array(p).empty());
    ASSERT_TRUE(store::atomic_write(p, R"([1,"x",{"id":"a"}])"));
    EXPECT_EQ(identity::read_array(p), (std::vector<Json>{1, "x", Json{{"id", "a"}}}));
}

}  // namespace identity_test
