// The vocabulary's commands through the bridge: the dictionary editor's save
// and the undo of a learned correction.
#include "app/vocab_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "app/shell_commands.hpp"
#include "app/sync_commands.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/learning.hpp"
#include "vocab/snippets.hpp"

namespace vocab_commands_test {

using framework::Json;
using test_support::ScopedEnv;

void register_rows() {
    commands::register_shell_commands();
    commands::register_sync_commands();
    commands::register_vocab_commands();
}

class VocabCommandsPeerTest : public ::testing::Test {
protected:
    VocabCommandsPeerTest()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          base_("CORVOLIN_SYNC_BASE", service_.base_url()),
          app_(framework::testing::test_description(), test_support::dispatch_commands(register_rows)) {
        for (const char* e : {"dictionary:updated", "snippets:updated", "dictionary:learn_cancelled"})
            app().add_page_listener("main", e);
    }
    ~VocabCommandsPeerTest() override { workers::wait_all(); }

    framework::App& app() { return app_.app(); }
    std::expected<Json, std::string> call(std::string_view cmd, Json args = Json::object()) {
        return app_.invoke("main", cmd, std::move(args));
    }
    std::vector<std::string> events() {
        app_.wait_idle();
        std::vector<std::string> names;
        for (const auto& e : app_.window("main").events()) names.push_back(e.event);
        return names;
    }
    std::size_t pulls() {
        workers::wait_all();
        return service_.count("GET", "/sync");
    }

    test_support::TempDir dir_{"vocabcmd"};
    ScopedEnv xdg_, home_;
    test_support::FakeKeyring keyring_;
    peers::AccountService service_;
    ScopedEnv base_;
    framework::testing::HeadlessApp app_;
};

TEST_F(VocabCommandsPeerTest, SetDictionarySavesAnnouncesAndSyncs) {
    ASSERT_TRUE(auth::save(app(), {"tok", Json{{"id", "u1"}}}));
    settings::Settings s;
    s.data.storage_mode = "cloud";
    ASSERT_TRUE(settings::save(app().data_dir(), s));
    const Json entries = Json::array({Json{{"id", ""},
                                           {"word", "Kubernetes"},
                                           {"replacement", nullptr},
                                           {"favorite", true},
                                           {"shared", false},
                                           {"ts", 0}}});
    EXPECT_EQ(call("set_dictionary", Json{{"entries", entries}}), Json(nullptr));
    auto rows = dictionary::load_all(app());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].word, "Kubernetes");
    EXPECT_TRUE(rows[0].favorite);
    EXPECT_TRUE(rows[0].dirty);
    EXPECT_EQ(events(), std::vector<std::string>{"dictionary:updated"});
    EXPECT_EQ(pulls(), 1u);
    auto listed = call("get_dictionary");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["word"], "Kubernetes");

    EXPECT_EQ(
        call("set_snippets",
             Json{{"entries", Json::array({Json{{"id", "s"}, {"trigger", "brb"}, {"expansion", "be right back"}}})}}),
        Json(nullptr));
    EXPECT_EQ(events(), (std::vector<std::string>{"dictionary:updated", "snippets:updated"}));
    EXPECT_EQ(snippets::load(app()).size(), 1u);
}

TEST_F(VocabCommandsPeerTest, UndoLearnIsAlwaysAnnounced) {
    learn::reset_for_tests();
    EXPECT_EQ(call("undo_learn", Json{{"id", 7}}), Json(nullptr));
    EXPECT_FALSE(call("undo_learn", Json::object()));
    app_.wait_idle();
    const std::vector<Json> cancelled = {Json{{"id", 7}}};
    EXPECT_EQ(app_.window("main").payloads("dictionary:learn_cancelled"), cancelled);
    EXPECT_EQ(pulls(), 0u);
}

}  // namespace vocab_commands_test
