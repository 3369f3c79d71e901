// The commands of a delivered dictation through the bridge: regenerate from
// the pill, re-polish from the main window, feedback from the pill.
#include "app/dictation_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "app/commands.hpp"
#include "dictation/redo_desk.hpp"
#include "store/history.hpp"

namespace dictation_commands_test {

using namespace redo_desk;

class DictationCommandsTest : public RedoDesk {
protected:
    DictationCommandsTest() : RedoDesk(test_support::dispatch_commands(commands::register_dictation_commands)) {
        sign_in();
        service.require_token(TOKEN);
    }
    std::expected<Json, std::string> call(std::string_view window, std::string_view cmd, Json args = Json::object()) {
        return app_.invoke(window, cmd, std::move(args));
    }
};

TEST_F(DictationCommandsTest, RegenerateRepliesTheNewText) {
    auto none = call("pill", "regenerate");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Json(""));
    EXPECT_EQ(pills(), (std::vector<PillStep>{{"error", "Nothing to regenerate yet"}}));

    set_last({Captured{}, "hello world"});
    auto text = call("pill", "regenerate");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, Json("Hello world."));

    service.answer("POST", AccountService::POLISH, Reply::json("{}", 500));
    auto failed = call("pill", "regenerate");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "regenerate failed");
}

TEST_F(DictationCommandsTest, RepolishHistory) {
    history::append(app(), "hello world", "hello world", "Notes", "notes");
    const std::string id = history_entries().front().id;
    auto ok = call("main", "repolish_history", {{"id", id}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, Json(nullptr));
    EXPECT_EQ(history::get(app(), id)->polished, "Hello world.");

    EXPECT_EQ(call("main", "repolish_history", {{"id", "nope"}}).error(), "entry not found");
    auto bad = call("main", "repolish_history", {{"id", 7}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `id` for command `repolish_history`: ")) << bad.error();
}

TEST_F(DictationCommandsTest, RecordFeedback) {
    auto ok = call("pill", "record_feedback", {{"value", "up"}, {"text", "Hello world."}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, Json(nullptr));
    EXPECT_EQ(test_support::read_text(app().data_dir() / "feedback.json"),
              "[\n  {\n    \"text\": \"Hello world.\",\n    \"value\": \"up\"\n  }\n]");
    auto missing = call("pill", "record_feedback", {{"value", "down"}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("invalid args `text` for command `record_feedback`: ")) << missing.error();
}

TEST(DictationCommandsTable, RegisteredWithTheRest) {
    commands::register_all();
    for (const char* name : {"regenerate", "repolish_history", "record_feedback", "get_intent_corrections",
                             "forget_intent_correction", "dismiss_language_suggestion"})
        EXPECT_TRUE(commands::is_registered(name)) << name;
}

}  // namespace dictation_commands_test
