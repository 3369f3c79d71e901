#include "connectors/connector_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/connector_commands.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace connector_config_test {

namespace fs = std::filesystem;
namespace config = connectors::config;
using framework::Json;
using test_support::read_text;
using test_support::ScopedEnv;

// A signed-out application whose data directory is a temporary one, with
// the connector commands in its command table.
class ConnectorConfig : public ::testing::Test {
protected:
    ConnectorConfig()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          app_(framework::testing::test_description(),
               test_support::dispatch_commands(commands::register_connector_commands)) {}
    framework::App& app() { return app_.app(); }
    fs::path file() { return *config::file_path(app()); }

    test_support::TempDir dir_{"connector-config"};
    ScopedEnv xdg_;
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
};

TEST_F(ConnectorConfig, SetTrimsRemovesBlanksAndDropsEmptyConnectors) {
    struct Step {
        std::string id;
        config::Values values;
        std::string file;  // the whole file afterwards
    };
    const std::vector<Step> steps = {
        {"github",
         {{"username", "  octocat \t"}, {"default_repo", "my-project"}},
         "{\n  \"github\": {\n    \"default_repo\": \"my-project\",\n    \"username\": \"octocat\"\n  }\n}"},
        {"atlassian",
         {{"cloud_id", "abc"}, {"ignored", "   "}},
         "{\n  \"atlassian\": {\n    \"cloud_id\": \"abc\"\n  },\n  \"github\": {\n    \"default_repo\": "
         "\"my-project\",\n    \"username\": \"octocat\"\n  }\n}"},
        {"github",
         {{"username", "   "}},
         "{\n  \"atlassian\": {\n    \"cloud_id\": \"abc\"\n  },\n  \"github\": {\n    \"default_repo\": "
         "\"my-project\"\n  }\n}"},
        {"github", {{"default_repo", ""}}, "{\n  \"atlassian\": {\n    \"cloud_id\": \"abc\"\n  }\n}"},
        {"atlassian", {{"cloud_id", "\xC2\xA0"}}, "{}"},
    };
    for (const auto& s : steps) {
        diag::Capture capture;
        ASSERT_TRUE(config::set(app(), s.id, s.values));
        EXPECT_EQ(read_text(file()), s.file);
        EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[connectors] " + s.id + ": configuration updated"});
    }
    EXPECT_TRUE(config::load_all(app()).empty());
}

TEST_F(ConnectorConfig, UnknownIdsAreRefusedWithoutWriting) {
    ASSERT_TRUE(config::set(app(), "slack", {{"default_channel", "#general"}}));
    const std::string before = read_text(file());
    for (const char* id : {"zoom", "GitHub", ""}) {
        diag::Capture capture;
        auto r = config::set(app(), id, {{"username", "octocat"}});
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), std::string(id) + " isn't a connector CorvoLin knows");
        EXPECT_TRUE(capture.all_lines().empty());
        EXPECT_EQ(read_text(file()), before);
    }
}

TEST_F(ConnectorConfig, ClearWritesOnlyWhenTheConnectorHadSettings) {
    // A hand-written file: any write would lay it out anew.
    ASSERT_TRUE(store::atomic_write(file(), R"({"slack":{"default_channel":"#general"}})"));
    ASSERT_TRUE(config::clear(app(), "github"));
    EXPECT_EQ(read_text(file()), R"({"slack":{"default_channel":"#general"}})");
    ASSERT_TRUE(config::clear(app(), "slack"));
    EXPECT_EQ(read_text(file()), "{}");
}

TEST_F(ConnectorConfig, UnreadableFilesReadAsEmptyAndAreSetAside) {
    for (const char* text : {"not json", R"({"github":{"username":1}})", R"({"github":"octocat"})", "[]",
                             R"({"github":{"username":"a","username":"b"}})"}) {
        ASSERT_TRUE(store::atomic_write(file(), text));
        EXPECT_TRUE(config::load_all(app()).empty()) << text;
        EXPECT_EQ(read_text(fs::path(file().string() + ".corrupt")), text);
        EXPECT_FALSE(fs::exists(file())) << text;
    }
    ASSERT_TRUE(config::set(app(), "github", {{"username", "octocat"}}));
    EXPECT_EQ(config::load_all(app()), (config::Settings{{"github", {{"username", "octocat"}}}}));
}

TEST_F(ConnectorConfig, FillMissingTakesSettingsThenLiterals) {
    ASSERT_TRUE(config::set(app(), "github", {{"username", "octocat"}, {"default_repo", "hello"}}));
    ASSERT_TRUE(store::atomic_write(file(), R"({"atlassian":{"cloud_id":"  site-1 ","default_project":"  "},)"
                                            R"("github":{"username":" octocat ","default_repo":"hello"}})"));
    const Json both = {{"properties", {{"owner", Json::object()}, {"repo", Json::object()}}}};
    struct Case {
        std::string id;
        Json schema, args, want;
        std::vector<std::string> filled;
    };
    const std::vector<Case> cases = {
        {"github", both, {{"repo", "mine"}}, {{"repo", "mine"}, {"owner", "octocat"}}, {"owner"}},
        {"github", both, {{"repo", "mine"}, {"owner", nullptr}}, {{"repo", "mine"}, {"owner", "octocat"}}, {"owner"}},
        {"github", both, {{"repo", "mine"}, {"owner", " \t"}}, {{"repo", "mine"}, {"owner", "octocat"}}, {"owner"}},
        {"github", both, {{"repo", 5}, {"owner", "x"}}, {{"repo", 5}, {"owner", "x"}}, {}},
        {"github", both, Json::object(), {{"owner", "octocat"}, {"repo", "hello"}}, {"owner", "repo"}},
        // A schema listing none of the defaults: nothing.
        {"github", {{"properties", {{"query", Json::object()}}}}, Json::object(), Json::object(), {}},
        // No "properties" object: every default that has a value.
        {"github", {{"type", "object"}}, Json::object(), {{"owner", "octocat"}, {"repo", "hello"}}, {"owner", "repo"}},
        {"github",
         {{"properties", "odd"}},
         Json::object(),
         {{"owner", "octocat"}, {"repo", "hello"}},
         {"owner", "repo"}},
        // A blank saved setting is never used; literals fill the rest.
        {"atlassian",
         Json::object(),
         Json::object(),
         {{"cloudId", "site-1"}, {"issueTypeName", "Task"}, {"contentFormat", "markdown"}},
         {"cloudId", "issueTypeName", "contentFormat"}},
        {"slack", Json::object(), Json::object(), Json::object(), {}},
        {"zoom", Json::object(), Json::object(), Json::object(), {}},
    };
    for (const auto& c : cases) {
        diag::Capture capture;
        Json args = c.args;
        config::fill_missing(app(), c.id, c.schema, args);
        EXPECT_EQ(args, c.want) << c.id << " " << c.args.dump();
        std::vector<std::string> lines;
        for (const auto& f : c.filled) lines.push_back("[connectors] " + c.id + ": filled " + f);
        EXPECT_EQ(capture.out_lines(), lines) << c.args.dump();
    }
}

TEST_F(ConnectorConfig, TheCommandSavesOrAnswersTheError) {
    auto ok = app_.invoke("main", "connector_set_config", {{"id", "github"}, {"values", {{"username", " octocat "}}}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, Json(nullptr));
    EXPECT_EQ(config::load_all(app()), (config::Settings{{"github", {{"username", "octocat"}}}}));

    auto unknown = app_.invoke("main", "connector_set_config", {{"id", "zoom"}, {"values", Json::object()}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "zoom isn't a connector CorvoLin knows");

    auto bad = app_.invoke("main", "connector_set_config", {{"id", "github"}, {"values", {{"username", 1}}}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `values` for command `connector_set_config`: ")) << bad.error();
}

}  // namespace connector_config_test
