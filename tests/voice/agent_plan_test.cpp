#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/diag.hpp"
#include "connectors/connector_config.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"
#include "voice/agent.hpp"
#include "voice/agent_host_fake.hpp"

namespace agent_plan_test {

using namespace voice::agent;
using agent_host_fake::FakeHost;
using agent_host_fake::tool;
using Strings = std::vector<std::string>;

TEST(AgentPlan, ToolScores) {
    const Strings words = words_of("close the login issue");
    const Tool close = tool("github", "close_issue", Risk::medium, "Close an issue");
    const Tool list = tool("github", "list_issues", Risk::read, "List issues in a repository");
    EXPECT_EQ(tool_score(words, close), 6.75F);
    EXPECT_EQ(tool_score(words, list), 0.0F);
    // A word on both sides counts once as a name word; a repeated word twice.
    EXPECT_EQ(tool_score(words_of("issue issue"), tool("c", "get_issue", Risk::read, "an issue")), 6.0F);
    // Description words only when no name word matched; short words never.
    EXPECT_EQ(tool_score(words_of("an old repository"), list), 0.5F);
}

TEST(AgentPlan, CatalogCut) {
    auto many = [](std::size_t n) {
        std::vector<Tool> tools;
        for (std::size_t i = 0; i < n; ++i) tools.push_back(tool("c", "tool_" + std::to_string(i), Risk::read));
        return tools;
    };
    auto names = [](const std::vector<const Tool*>& picked) {
        Strings out;
        for (const Tool* t : picked) out.push_back(t->name);
        return out;
    };
    {
        diag::Capture lines;
        const std::vector<Tool> twenty = many(20);
        EXPECT_EQ(select_tools("anything", twenty).size(), 20u);
        EXPECT_TRUE(lines.out_lines().empty());
    }
    diag::Capture lines;
    std::vector<Tool> tools = many(21);
    tools[3] = tool("c", "merge_things", Risk::high);    // a name word and a change: 3.75
    tools[20] = tool("c", "merge_request", Risk::read);  // a name word: 3.0
    tools[7] = tool("c", "other", Risk::low);            // a change: 0.75
    const Strings picked = names(select_tools("merge it", tools));
    ASSERT_EQ(picked.size(), 20u);
    EXPECT_EQ(Strings(picked.begin(), picked.begin() + 4),
              (Strings{"merge_things", "merge_request", "other", "tool_0"}));
    EXPECT_EQ(picked.back(), "tool_18");  // tool_19 dropped: the last of the ties
    EXPECT_EQ(lines.out_lines(), Strings{"[handsfree] catalog trimmed: 21 tools -> 20 most relevant"});
}

TEST(AgentPlan, CatalogText) {
    const Tool t = tool("github", "list_issues", Risk::read, "List \"open\" issues\n",
                        Json{{"type", "object"}, {"properties", {{"state", {{"type", "string"}}}}}});
    EXPECT_EQ(catalog_text({&t}),
              "[{\"changes_things\":false,\"connector\":\"github\",\"description\":\"List \\\"open\\\" issues\\n\","
              "\"input_schema\":{\"properties\":{\"state\":{\"type\":\"string\"}},\"type\":\"object\"},"
              "\"risk\":\"read\",\"tool\":\"list_issues\"}]");
}

TEST(AgentPlan, PromptAndMessage) {
    EXPECT_EQ(planner_prompt(false).size(), 2796u);
    EXPECT_EQ(planner_prompt(true).size(), 3454u);
    EXPECT_EQ(planner_prompt(false).find("{{SELECTION}}"), std::string::npos);
    EXPECT_NE(planner_prompt(true).find("asked.\n\nTHE USER HAS TEXT SELECTED."), std::string::npos);
    EXPECT_NE(planner_prompt(true).find("SAID.\n\nALREADY DONE"), std::string::npos);
    EXPECT_NE(planner_prompt(true).find("(\"Reported from the editor:\\n\\n{{SELECTION}}\")"), std::string::npos);

    EXPECT_EQ(planner_message("hi", "[]", std::nullopt, {}),
              "TOOL CATALOG:\n[]\n\nKNOWN FACTS:\n(none resolved)\n\nALREADY DONE THIS TURN:\n"
              "(nothing yet \xe2\x80\x94 this is the first pass)\n\nSPOKEN REQUEST:\nhi");
    const std::string long_text(3000, 'x');
    const std::vector<Finding> findings = {
        {"github", "list_issues", "", "", std::nullopt, Json{{"b", 1}, {"a", "\xc3\xa9"}}, false, false},
        // 6,002 characters of JSON, two bytes each near the end.
        {"github", "get_issue", "", "(n=1)", std::nullopt,
         Json(long_text + std::string(2999, 'y') + "\xc3\xa9\xc3\xa9"), false, false},
    };
    const std::string cut = "\"" + long_text + std::string(2999, 'y');
    EXPECT_EQ(planner_message("hi", "[]", std::string(), findings),
              "TOOL CATALOG:\n[]\n\nKNOWN FACTS:\n\n\nALREADY DONE THIS TURN:\n"
              "- github.list_issues  returned: {\"a\":\"\xc3\xa9\",\"b\":1}\n"
              "- github.get_issue (n=1) returned: " +
                  cut + "\n\nSPOKEN REQUEST:\nhi");
}

TEST(AgentPlan, ReadingSteps) {
    const std::string one = R"({"connector":"github","tool":"list_issues","arguments":{"state":"open"},"why":"look"})";
    struct Case {
        std::string answer;
        std::optional<std::size_t> steps;  // nothing: unparseable
    };
    const std::vector<Case> cases = {
        {"[" + one + "]", 1},
        {"```json\n[" + one + "]\n```", 1},
        {"```\n[" + one + "]\n```", 1},
        {"Here is the plan: [" + one + "] Hope this helps", 1},
        {"[]", 0},
        {"[" + one + "," + one + "," + one + "," + one + "," + one + "," + one + "," + one + "]", 7},
        {R"([{"connector":"c","tool":"t"}])", 1},
        {R"([{"connector":"c","tool":"t","confidence":0.9}])", 1},
        {R"([["c","t"],["c","t",{"a":1}],["c","t",null,"why"]])", 3},
        {"No tools apply.", std::nullopt},
        {R"([{"connector":"c","tool":"t","why":null}])", std::nullopt},
        {R"([{"connector":"c","tool":"t","why":3}])", std::nullopt},
        {R"([{"connector":"c","tool":"t","tool":"u"}])", std::nullopt},
        {R"([{"tool":"t"}])", std::nullopt},
        {R"([{"connector":1,"tool":"t"}])", std::nullopt},
        {R"([["c"]])", std::nullopt},
        {R"([["c","t",{},"w","x"]])", std::nullopt},
        {R"(["c"])", std::nullopt},
        {R"({"connector":"c","tool":"t"})", std::nullopt},
        {"] then [", std::nullopt},
        {R"([] [])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto steps = read_steps(c.answer);
        if (c.steps) {
            ASSERT_TRUE(steps) << c.answer << ": " << steps.error();
            EXPECT_EQ(steps->size(), *c.steps) << c.answer;
        } else {
            ASSERT_FALSE(steps) << c.answer;
            EXPECT_TRUE(steps.error().starts_with("unparseable plan: ")) << steps.error();
        }
    }
    auto read = read_steps(R"([{"connector":"c","tool":"t"},["d","u",[1],"w"]])");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0].arguments, Json(nullptr));
    EXPECT_EQ((*read)[0].why, "");
    EXPECT_EQ((*read)[1].connector, "d");
    EXPECT_EQ((*read)[1].arguments, Json::array({1}));
    EXPECT_EQ((*read)[1].why, "w");
    EXPECT_NE(read_steps(R"([["c"]])").error().find("struct Step with 4 elements"), std::string::npos);
    EXPECT_NE(read_steps(R"([5])").error().find("struct Step"), std::string::npos);
}

class AgentGround : public ::testing::Test {
public:
    test_support::TempDir dir{"agent-ground"};
    test_support::ScopedEnv xdg{"XDG_DATA_HOME", dir.string()};
    framework::testing::HeadlessApp headless;
    framework::App& app = headless.app();
    FakeHost host;
    diag::Capture lines;
    std::vector<Tool> github_tools = {tool("github", "list_issues", Risk::read),
                                      tool("github", "search_repositories", Risk::read)};

    std::vector<std::string> facts(std::string_view request, const Strings& ready, const std::vector<Tool>& tools) {
        auto text = ground(app, host, request, ready, tools);
        Strings out;
        if (!text) return out;
        std::string_view rest = *text;
        for (std::size_t at; (at = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(at + 1))
            out.emplace_back(rest.substr(0, at));
        out.emplace_back(rest);
        return out;
    }
};

const std::string GITHUB_FILLED =
    "- github: `owner` and `repo` are filled in automatically. Do NOT call any tool to look them up, and do not ask "
    "for them. Call the tool you actually want.";

TEST_F(AgentGround, SectionsInOrder) {
    ASSERT_TRUE(connectors::config::set(app, "github", {{"username", "octo"}, {"default_repo", "widgets"}}));
    lines.clear();
    const Strings got = facts("close the issue in acme slash widgets", {"github", "atlassian"}, github_tools);
    const Strings want = {
        GITHUB_FILLED,
        "- atlassian: `cloudId`, `projectKey`, `spaceKey`, `issueTypeName` and `contentFormat` are filled in "
        "automatically. Do NOT call any tool to look them up, and do not ask for them. Call the tool you actually "
        "want.",
        "- atlassian: for `transitionjiraissue` pass the NAME the user said in `transition.id` (e.g. \"Done\", \"In "
        "Progress\") instead of the `id`. The matching id is looked up and substituted for you. Do NOT plan a call to "
        "`getTransitionsForJiraIssue` just to find it \xe2\x80\x94 plan `transitionjiraissue` directly.",
        "- github: Default repository is \"widgets\"",
        "- github: Your GitHub username is \"octo\"",
        "- the target is exactly acme/widgets",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(lines.out_lines(), Strings{"[handsfree] fully-qualified name given: acme/widgets"});
    EXPECT_TRUE(host.calls().empty()) << "a named owner/repo needs no search";
}

TEST_F(AgentGround, OwnerRepoWords) {
    const std::string left101(101, 'a');
    struct Case {
        std::string request;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"look at acme Slash widgets", "acme/widgets"},
        {"look at acme SLASH widgets", std::nullopt},
        {"look at a/b/c", std::nullopt},
        {"look at " + left101 + "/b", std::nullopt},
        {"look at (acme/widgets), please", "acme/widgets"},
        {"look at my-org/web.site_2 and x/y", "my-org/web.site_2"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> target;
        for (const std::string& fact : facts(c.request, {"slack"}, {}))
            if (fact.starts_with("- the target is exactly ")) target = fact.substr(24);
        EXPECT_EQ(target, c.target) << c.request;
    }
}

TEST_F(AgentGround, CapitalisedWordsAndSearches) {
    host.answer = [](const FakeHost::Call& call) -> std::expected<Json, ToolError> {
        Json items = Json::array();
        for (int i = 0; i < 10; ++i) items.push_back({{"full_name", "org/" + std::to_string(i)}});
        items.insert(items.begin(), Json{{"full_name", 7}});  // not a string: skipped
        const Json answer = {{"items", items}};
        if (call.args.at("query") == "Phoenix in:name") return Json(answer.dump());  // the JSON as a string
        return answer;
    };
    const std::string might =
        " appeared in the request and MIGHT name something in one of these tools \xe2\x80\x94 but may equally be a "
        "person, a product or a place. Do not treat a capitalised word as an identifier unless the request makes "
        "that unambiguous; prefer a configured default above.";
    Strings got = facts("Hey Sarah, check Phoenix", {"github"}, github_tools);
    Strings want = {GITHUB_FILLED, "- \"Phoenix\"" + might};
    for (int i = 0; i < 4; ++i) want.push_back("- \"Phoenix\" may mean the repository org/" + std::to_string(i));
    EXPECT_EQ(got, want);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].key, "") << "searches are never replayed";
    EXPECT_EQ(host.calls()[0].args, (Json{{"query", "Phoenix in:name"}}));

    // Five candidates: three named, two searched; the search tool must be offered.
    got = facts("Look at Alpha Bravo Charlie Delta Echo", {"github"}, {});
    EXPECT_EQ(got.back(), "- \"Alpha\", \"Bravo\", \"Charlie\"" + might);
    EXPECT_EQ(host.calls().size(), 1u);
    got = facts("Look at Alpha Bravo Charlie Delta Echo", {"github"}, github_tools);
    EXPECT_EQ(host.calls().size(), 3u);

    struct Case {
        std::string request;
        Strings candidates;
    };
    const std::vector<Case> cases = {
        {"Check Phoenix", {"Phoenix"}},
        {"ask Al about Github and GitHub", {"Github"}},
        {"show PRS and PRs", {"PRS"}},
        {"dear Marta: ping \xc3\x89milie", {"\xc3\x89milie"}},
        {"Phoenix", {}},
        {"thanks Bob, see you", {}},
    };
    for (const auto& c : cases) {
        const Strings all = facts(c.request, {"slack"}, {});
        std::string named;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) named += (i ? ", \"" : "\"") + c.candidates[i] + "\"";
        const Strings want = c.candidates.empty() ? Strings{} : Strings{"- " + named + might};
        EXPECT_EQ(all, want) << c.request;
    }
}

TEST_F(AgentGround, SavedValues) {
    ASSERT_TRUE(connectors::config::save_all(app, {{"slack", {{"workspace", "acme"}, {"blank", "   "}}}}));
    EXPECT_EQ(facts("hello there", {"slack"}, {}), Strings{"- slack: workspace is \"acme\""});
    EXPECT_EQ(facts("hello there", {"notion"}, {}), Strings{});
}

TEST_F(AgentGround, ResolvingNames) {
    Json listing = {{"transitions",
                     {{{"id", "31"}, {"name", "Done (closed)"}},
                      {{"id", 41}, {"name", "Done"}},
                      {{"id", "11"}, {"name", "In Progress"}},
                      {{"id", "12"}, {"name", "In Review"}}}}};
    host.answer = [&](const FakeHost::Call&) -> std::expected<Json, ToolError> { return listing; };
    auto args = [](Json transition) {
        return Json{{"cloudId", "site"}, {"issueIdOrKey", "PLAT-1"}, {"fields", {}}, {"transition", transition}};
    };
    struct Case {
        std::string tool;
        Json transition;
        Json after;
        std::size_t calls;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"transitionJiraIssue", {{"id", "31"}}, {{"id", "31"}}, 0, ""},
        {"transitionJiraIssue", {{"id", "+31"}}, {{"id", "+31"}}, 0, ""},
        {"TRANSITIONJIRAISSUE",
         {{"id", "Done"}},
         {{"id", "41"}},
         1,
         "[handsfree] atlassian: \"Done\" -> transition.id 41"},
        {"transitionJiraIssue",
         {{"name", "in progress"}},
         {{"id", "11"}},
         1,
         "[handsfree] atlassian: \"in progress\" -> transition.id 11"},
        {"transitionJiraIssue",
         {{"id", "In"}},
         {{"id", "In"}},
         1,
         "[handsfree] atlassian: \"In\" matched no transition.id (or matched several)"},
        {"getJiraIssue", {{"id", "Done"}}, {{"id", "Done"}}, 0, ""},
    };
    for (const auto& c : cases) {
        lines.clear();
        const std::size_t before = host.calls().size();
        Json a = args(c.transition);
        resolve_names(host, "atlassian", c.tool, a);
        EXPECT_EQ(a, args(c.after)) << c.tool << " " << c.transition.dump();
        EXPECT_EQ(host.calls().size() - before, c.calls) << c.transition.dump();
        EXPECT_EQ(lines.out_lines(), c.line.empty() ? Strings{} : Strings{c.line});
    }
    // The listing call gets only the copied keys, with no idempotency key.
    const FakeHost::Call last = host.calls().back();
    EXPECT_EQ(last.tool, "getTransitionsForJiraIssue");
    EXPECT_EQ(last.args, (Json{{"cloudId", "site"}, {"issueIdOrKey", "PLAT-1"}}));
    EXPECT_EQ(last.key, "");

    lines.clear();
    host.answer = [](const FakeHost::Call&) -> std::expected<Json, ToolError> {
        return std::unexpected(ToolError{false, "Couldn't reach atlassian"});
    };
    Json a = args({{"id", "Done"}});
    resolve_names(host, "atlassian", "transitionJiraIssue", a);
    EXPECT_EQ(a, args({{"id", "Done"}}));
    EXPECT_EQ(lines.out_lines(), Strings{"[handsfree] atlassian: couldn't look up transition.id for \"Done\""});
}

}  // namespace agent_plan_test
