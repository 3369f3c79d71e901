#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "framework/app.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"

namespace commands_test {

using commands::Args;
using commands::Json;
using commands::Reply;
using commands::Result;

// Decodes one key of a call's object with the given accessor.
template <class F>
auto decode(const char* command, const Json& object, F f) {
    Args args(command, &object);
    return f(args);
}

TEST(CommandArgsTest, DecodingFollowsTheKindsOfTheCommandTable) {
    struct Case {
        const char* what;
        Json object;
        std::function<std::string(const Args&)> decode;  // "" when accepted, else the error
        std::string want;
    };
    auto err = [](auto r) -> std::string { return r ? "" : r.error(); };
    const Case cases[] = {
        {"string", {{"orgId", "o1"}}, [&](const Args& a) { return err(a.string("orgId")); }, ""},
        {"missing required key", Json::object(), [&](const Args& a) { return err(a.string("orgId")); },
         "invalid args `orgId` for command `list_members`: command list_members missing required key orgId"},
        {"null under a required key",
         {{"orgId", nullptr}},
         [&](const Args& a) { return err(a.string("orgId")); },
         "invalid args `orgId` for command `list_members`: invalid type: null, expected a string"},
        {"number is not converted to string",
         {{"orgId", 5}},
         [&](const Args& a) { return err(a.string("orgId")); },
         "invalid args `orgId` for command `list_members`: invalid type: integer `5`, expected a string"},
        {"optional absent", Json::object(), [&](const Args& a) { return err(a.opt_string("edit")); }, ""},
        {"optional null", {{"edit", nullptr}}, [&](const Args& a) { return err(a.opt_string("edit")); }, ""},
        {"optional wrong type",
         {{"edit", true}},
         [&](const Args& a) { return err(a.opt_string("edit")); },
         "invalid args `edit` for command `list_members`: invalid type: boolean `true`, expected a string"},
        {"string is not a boolean",
         {{"paused", "true"}},
         [&](const Args& a) { return err(a.boolean("paused")); },
         "invalid args `paused` for command `list_members`: invalid type: string \"true\", expected a boolean"},
        {"u64 zero", {{"id", 0}}, [&](const Args& a) { return err(a.u64("id")); }, ""},
        {"u64 fraction",
         {{"id", 3.5}},
         [&](const Args& a) { return err(a.u64("id")); },
         "invalid args `id` for command `list_members`: invalid type: floating point `3.5`, expected u64"},
        {"u64 negative",
         {{"id", -1}},
         [&](const Args& a) { return err(a.u64("id")); },
         "invalid args `id` for command `list_members`: invalid type: integer `-1`, expected u64"},
        {"u32 upper bound", {{"slot", 4294967295ULL}}, [&](const Args& a) { return err(a.u32("slot")); }, ""},
        {"u32 past the bound",
         {{"slot", 4294967296ULL}},
         [&](const Args& a) { return err(a.u32("slot")); },
         "invalid args `slot` for command `list_members`: invalid type: integer `4294967296`, expected u32"},
        {"number takes integers", {{"x", 3}}, [&](const Args& a) { return err(a.number("x")); }, ""},
        {"string list element",
         {{"codes", {"en", 1}}},
         [&](const Args& a) { return err(a.string_list("codes")); },
         "invalid args `codes` for command `list_members`: invalid type: integer `1`, expected a string"},
        {"string map value",
         {{"values", {{"k", false}}}},
         [&](const Args& a) { return err(a.string_map("values")); },
         "invalid args `values` for command `list_members`: invalid type: boolean `false`, expected a string"},
        {"any value takes null",
         {{"arguments", nullptr}},
         [&](const Args& a) { return err(a.value("arguments")); },
         ""},
        {"any value must be present", Json::object(), [&](const Args& a) { return err(a.value("arguments")); },
         "invalid args `arguments` for command `list_members`: command list_members missing required key "
         "arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode("list_members", c.object, c.decode), c.want) << c.what;
}

TEST(CommandArgsTest, U64TakesTheWholeUnsignedRange) {
    // The values as the front end's JSON text carries them.
    const std::string prefix = "invalid args `id` for command `list_members`: invalid type: ";
    const std::pair<const char*, std::expected<std::uint64_t, std::string>> cases[] = {
        {"9223372036854775807", 9223372036854775807ULL},
        {"9223372036854775808", 9223372036854775808ULL},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::unexpected(prefix + "floating point `1.8446744073709552e19`, expected u64")},
        {"-1", std::unexpected(prefix + "integer `-1`, expected u64")},
        {"-9223372036854775808", std::unexpected(prefix + "integer `-9223372036854775808`, expected u64")},
    };
    for (const auto& [text, want] : cases) {
        const Json object = Json::parse(std::string(R"({"id":)") + text + "}");
        EXPECT_EQ(decode("list_members", object, [](const Args& a) { return a.u64("id"); }), want) << text;
    }
}

TEST(CommandArgsTest, ABytesPayloadNamesTheKey) {
    Json none;
    Args args("set_dictionary", &none, /*bytes_payload=*/true);
    auto r = args.string("entries");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `entries` for command `set_dictionary`: command set_dictionary expected a value for key "
              "entries but the IPC call used a bytes payload");
}

class DispatchTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        commands::register_all();
        commands::register_command({"test_sync_echo", [](framework::App&, const Args& a) -> Result<Reply> {
                                        CORVOLIN_TRY(text, a.string("text"));
                                        return Json(text);
                                    }});
        commands::register_command({"test_async_thread",
                                    [](framework::App& app, const Args& a) -> Result<Reply> {
                                        CORVOLIN_TRY(fail, a.opt_boolean("fail"));
                                        if (fail.value_or(false)) throw std::runtime_error("boom");
                                        return Json(app.is_main_thread() ? "main" : "pool");
                                    },
                                    true});
        commands::register_command(
            {"test_async_probe", [](framework::App&, const Args&) -> Result<Reply> { throw std::runtime_error("x"); },
             true,
             [] {
                 return Json{{"backend", "file"}, {"reason", "probe failed"}};
             }});
    }
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("corvolin-cmd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        app_ = std::make_unique<framework::testing::HeadlessApp>(framework::testing::test_description(),
                                                                 test_support::dispatch_commands());
    }
    void TearDown() override {
        app_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::unique_ptr<framework::testing::HeadlessApp> app_;
};

TEST_F(DispatchTest, NamesMatchExactly) {
    EXPECT_EQ(app_->invoke("main", "test_sync_echo", {{"text", "hi"}}), Json("hi"));
    for (const char* name : {"Test_sync_echo", "test_sync_echo ", "TEST_SYNC_ECHO", "no_such_command"}) {
        auto r = app_->invoke("main", name, {{"text", "hi"}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
    }
}

TEST_F(DispatchTest, AsynchronousCommandsRunOnThePoolAndReportFailures) {
    EXPECT_EQ(app_->invoke("pill", "test_async_thread"), Json("pool"));
    auto failed = app_->invoke("pill", "test_async_thread", {{"fail", true}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "task test_async_thread failed: boom");
    // The decoding error of an asynchronous command is its reply, too.
    auto bad = app_->invoke("pill", "test_async_thread", {{"fail", "yes"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `fail` for command `test_async_thread`: invalid type: string \"yes\", expected a boolean");
    // A command with a fixed answer for an abnormal end replies with it.
    EXPECT_EQ(app_->invoke("pill", "test_async_probe"), (Json{{"backend", "file"}, {"reason", "probe failed"}}));
}

TEST_F(DispatchTest, SettingsRoundTripThroughTheCommands) {
    auto got = app_->invoke("main", "get_settings");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->is_object());
    EXPECT_EQ((*got)["version"], 3);

    Json changed = *got;
    changed["clipboard"]["restore_delay_ms"] = 900;
    auto set = app_->invoke("main", "set_settings", {{"settings", changed}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, Json(nullptr));
    EXPECT_EQ((*app_->invoke("main", "get_settings"))["clipboard"]["restore_delay_ms"], 900);

    auto missing = app_->invoke("main", "set_settings");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `settings` for command `set_settings`: command set_settings missing required key settings");
    Json wrong = changed;
    wrong["clipboard"]["restore_delay_ms"] = "fast";
    auto refused = app_->invoke("main", "set_settings", {{"settings", wrong}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `settings` for command `set_settings`: ")) << refused.error();
    EXPECT_EQ((*app_->invoke("main", "get_settings"))["clipboard"]["restore_delay_ms"], 900);  // nothing saved
}

TEST_F(DispatchTest, LanguagesAreCodeNamePairsInTableOrder) {
    auto got = app_->invoke("meetingpill", "get_languages");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 105u);
    for (const auto& pair : *got) {
        ASSERT_TRUE(pair.is_array());
        EXPECT_EQ(pair.size(), 2u);
    }
}

}  // namespace commands_test
