#include "app/account_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "framework/headless/headless.hpp"
#include "store/history.hpp"
#include "account/identity.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;

namespace account_commands_test {

using test_support::ScopedEnv;

class AccountCommandsTest : public ::testing::Test {
protected:
    AccountCommandsTest()
        : xdg_("XDG_DATA_HOME", dir_.string()),
          app_(framework::testing::test_description(),
               test_support::dispatch_commands(commands::register_account_commands)) {}
    framework::App& app() { return app_.app(); }

    test_support::TempDir dir_{"acccmd"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
};

TEST_F(AccountCommandsTest, GetAuthNeverShowsTheToken) {
    EXPECT_EQ(app_.invoke("main", "get_auth"), Json(nullptr));
    ASSERT_TRUE(auth::save(app(), {"tok-secret", Json(nullptr)}));
    EXPECT_EQ(app_.invoke("main", "get_auth"), (Json{{"user", nullptr}}));
    Json user{{"id", "u1"}, {"email", "a@b.c"}, {"name", "A"}, {"picture", "https://x/p.png"}};
    ASSERT_TRUE(auth::save(app(), {"tok-secret", user}));
    auto reply = app_.invoke("main", "get_auth");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Json{{"user", user}}));
    EXPECT_EQ(reply->dump().find("tok-secret"), std::string::npos);
}

TEST_F(AccountCommandsTest, HistoryListsLiveEntriesAndDeletes) {
    auto dir = identity::profile_dir(app());
    ASSERT_TRUE(dir);
    std::vector<history::HistoryEntry> list{
        {"a", 1, "ra", "pa", "A", "p", 0, 1, false, false},
        {"b", 2, "rb", "pb", "B", "p", 0, 1, true, true},
        {"c", 3, "rc", "pc", "C", "p", 0, 1, false, false},
    };
    ASSERT_TRUE(store::atomic_write(*dir / "history.json", history::write_list(list)));

    std::string reply_text;
    framework::Responder responder = framework::Responder::text(
        [&](std::expected<std::string, std::string> r) { reply_text = r.value_or("error: " + r.error()); });
    app_.on_main([&] {
        Json args = Json::object();
        app().invoke({"main", "get_history", &args, true}, responder);
    });
    EXPECT_EQ(
        reply_text,
        R"([{"id":"a","ts":1,"raw":"ra","polished":"pa","app":"A","profile":"p","updated_at":0,"rev":1,"deleted":false,"dirty":false},)"
        R"({"id":"c","ts":3,"raw":"rc","polished":"pc","app":"C","profile":"p","updated_at":0,"rev":1,"deleted":false,"dirty":false}])");

    EXPECT_EQ(app_.invoke("main", "delete_history", Json{{"id", "a"}}), Json(nullptr));
    auto after = app_.invoke("main", "get_history");
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0]["id"], "c");
}

TEST_F(AccountCommandsTest, GetUsageShowsTheFileAsItIs) {
    EXPECT_EQ(app_.invoke("main", "get_usage"), (Json{{"dictations", 0}, {"seconds", 0}, {"words", 0}}));
    auto dir = identity::profile_dir(app());
    ASSERT_TRUE(store::atomic_write(*dir / "usage.json", "[1,2]"));
    EXPECT_EQ(app_.invoke("main", "get_usage"), (Json{1, 2}));
}

TEST_F(AccountCommandsTest, DecodingErrors) {
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(),
         "invalid args `id` for command `delete_history`: command delete_history missing required key id"},
        {Json{{"id", nullptr}}, "invalid args `id` for command `delete_history`: "},
        {Json{{"id", 5}}, "invalid args `id` for command `delete_history`: invalid type: integer `5`"},
    };
    for (const auto& c : cases) {
        auto r = app_.invoke("main", "delete_history", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(app_.invoke("main", "get_auth_token").error(), "Command get_auth_token not found");
}

}  // namespace account_commands_test
