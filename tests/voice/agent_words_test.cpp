#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/clk.hpp"
#include "vocab/profiles.hpp"
#include "voice/agent.hpp"

namespace agent_words_test {

using namespace voice::agent;
using Strings = std::vector<std::string>;

// Registry rows shaped like the real ones, in their order.
inline std::vector<ConnectorInfo> small_registry() {
    return {
        {"github",
         {"github"},
         {"pr", "pull request", "repo", "repository", "commit", "issue", "branch"},
         {},
         {},
         {},
         {}},
        {"slack", {"slack"}, {"channel", "dm"}, {}, {}, {}, {}},
        {"linear", {"linear"}, {"issue", "ticket"}, {}, {}, {}, {}},
        {"atlassian", {"atlassian", "jira"}, {"issue", "ticket"}, {}, {}, {}, {}},
    };
}

TEST(AgentWords, WordsOf) {
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"list_issues", {"list", "issues"}},
        {"createPullRequest", {"create", "pull", "request"}},
        {"PR12 merge-PR", {"pr12", "merge", "pr"}},
        {"page2Title", {"page2", "title"}},
        {"XMLParser", {"xmlparser"}},
        {"", {}},
        {"-- ...", {}},
        {"\xc3\x89"
         "a \xc3\x9cn\xc3\xaf"
         "code",
         {"\xc3\x89"
          "a",
          "\xc3\x9cn\xc3\xaf"
          "code"}},
        {"the the", {"the", "the"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(words_of(text), words) << text;
}

TEST(AgentWords, Mentions) {
    struct Case {
        std::string text;
        std::string name;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"Show my open PRs", "pr", true},
        {"sprint review", "pr", false},
        {"the pull-request list", "pull request", true},
        {"GitHub's issues", "github", true},
        {"branches", "branch", false},
        {"", "github", false},
        {"open the GITHUB page", "github", true},
        {"the github page", "GitHub", false},  // names are used as stored
    };
    for (const auto& c : cases) EXPECT_EQ(mentions(c.text, c.name), c.hit) << c.text << " / " << c.name;
}

TEST(AgentWords, MentionsRepoWork) {
    for (const char* yes : {"Open a PR", "what changed in the repo", "print the list", "the ISSUES"})
        EXPECT_TRUE(mentions_repo_work(yes)) << yes;
    EXPECT_FALSE(mentions_repo_work("send a message to Sam"));
}

TEST(AgentWords, PickConnectors) {
    struct Case {
        std::string transcript;
        std::string bundle;
        Strings configured;
        Strings picked;
    };
    const std::vector<Case> cases = {
        // Named aloud: registry order, configured or not; keywords not consulted.
        {"Check Slack and GitHub", "", {}, {"github", "slack"}},
        {"any new issues on github", "com.linear.app", {"linear", "atlassian"}, {"github"}},
        // A keyword picks every configured connector carrying it.
        {"what are my open issues", "", {"github"}, {"github"}},
        {"what are my open issues", "", {"github", "linear", "atlassian"}, {"github", "linear", "atlassian"}},
        // Nothing configured carries it: the frontmost application decides.
        {"what are my open issues", "com.GitHub.Desktop", {"slack"}, {"github"}},
        {"what are my open issues", "", {"slack"}, {}},
        {"", "org.example.editor", {"github"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pick_connectors(c.transcript, c.bundle, c.configured, small_registry()), c.picked) << c.transcript;
}

TEST(AgentWords, DescribeArgs) {
    const std::string forty(40, 'x');
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "(no arguments)"},
        {Json(nullptr), "(no arguments)"},
        {Json{{"title", "Fix"}, {"number", 41}}, "(number=41, title=Fix)"},
        {Json{{"title", forty + "y"}}, "(title=" + forty + "\xe2\x80\xa6)"},
        {Json{{"title", forty}}, "(title=" + forty + ")"},
        {Json{{"title", std::string(41, 'x').replace(0, 2, "\xc3\xa9")}},
         "(title=\xc3\xa9" + std::string(39, 'x') + ")"},
        {Json{{"filter", {{"state", "open"}, {"labels", {"a", "b"}}}}},
         "(filter={\"labels\":[\"a\",\"b\"],\"state\":\"open\"})"},
        {Json{{"a", 1}, {"a-b", 2}}, "(a-b=2, a=1)"},
        {Json{{"body", "two\nlines"}, {"flag", true}, {"none", nullptr}}, "(body=two\nlines, flag=true, none=null)"},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(describe_args(args), text) << args.dump();
}

TEST(AgentWords, FillSelection) {
    Json issue = {
        {"body", "Reported from the editor:\n\n{{SELECTION}}"}, {"labels", {"bug", "{{SELECTION}}"}}, {"count", 2}};
    EXPECT_TRUE(fill_selection(issue, "x {{SELECTION}} y"));
    EXPECT_EQ(issue, (Json{{"body", "Reported from the editor:\n\nx {{SELECTION}} y"},
                           {"labels", {"bug", "x {{SELECTION}} y"}},
                           {"count", 2}}));

    Json twice = "{{SELECTION}} and {{SELECTION}}";
    EXPECT_TRUE(fill_selection(twice, "sel"));
    EXPECT_EQ(twice, "sel and sel");

    Json number = {{"n", 5}};
    EXPECT_FALSE(fill_selection(number, "sel"));
    EXPECT_EQ(number, (Json{{"n", 5}}));
}

TEST(AgentWords, ProofOf) {
    auto with = [](std::optional<Verification> v) {
        Tool t;
        t.verification = std::move(v);
        return t;
    };
    const Json result = {{"number", 12}, {"url", "https://example.test/1"}, {"item", {{"id", 3}}}};
    const Verification::Kind field = Verification::Kind::response_field;
    struct Case {
        Tool tool;
        std::optional<std::string> proof;
    };
    const std::vector<Case> cases = {
        {with(Verification{field, "/number"}), "12"},
        {with(Verification{field, "/url"}), "https://example.test/1"},
        {with(Verification{field, "/item"}), "{\"id\":3}"},
        {with(Verification{field, "/missing"}), std::nullopt},
        {with(Verification{field, "no-slash"}), std::nullopt},
        {with(Verification{Verification::Kind::read_back, "get_issue"}), std::nullopt},
        {with(std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(proof_of(result, c.tool), c.proof);
}

// Keys are made from these milliseconds: they must differ even when the
// clock stands still or goes back.
TEST(AgentWords, NowMsNeverRepeats) {
    const clk::WallTime later = clk::WallTime(std::chrono::hours(24 * 365 * 60));
    clk::TestClock standing(clk::TestClock::Mode::manual, later);
    std::uint64_t b = 0;
    {
        clk::Use use{standing};
        const std::uint64_t a = now_ms();
        b = now_ms();
        EXPECT_GT(b, a);
    }
    clk::TestClock earlier(clk::TestClock::Mode::manual, later - std::chrono::hours(1));
    clk::Use use{earlier};
    EXPECT_GT(now_ms(), b);
}

TEST(AgentWords, ComposerPrompt) {
    for (const profiles::Profile& p : profiles::all()) {
        const std::string prompt = composer_prompt(p);
        EXPECT_EQ(prompt.size() - 2 * p.label.size() - profiles::system_prompt(p).size(), 2829u) << p.id;
        EXPECT_FALSE(prompt.ends_with("\n"));
    }
    const profiles::Profile& email = profiles::by_id("email");
    const std::string prompt = composer_prompt(email);
    EXPECT_NE(prompt.find("cursor was in a email destination"), std::string::npos);
    EXPECT_NE(prompt.find("DESTINATION \xe2\x80\x94 email. Follow this exactly:\n" + profiles::system_prompt(email) +
                          "\n\nHOW TO READ"),
              std::string::npos);
}

TEST(AgentWords, ComposerMessage) {
    const std::vector<Finding> findings = {
        {"github", "list_issues", "List issues", "", std::nullopt, Json{{"items", Json::array()}}, false, false},
        {"github", "create_issue", "", "(title=Fix)", std::nullopt, Json{{"ok", true}}, false, true},
        {"github", "create_issue", "", "(title=Fix)", "#41", Json{{"number", 41}}, false, true},
        {"github", "get_issue", "", "(n=1)", std::nullopt, "Couldn't reach github", true, false},
        {"github", "merge_pull_request", "", "(n=2)", std::nullopt, "Couldn't reach github", true, true},
    };
    EXPECT_EQ(composer_message("what now", findings),
              "SPOKEN REQUEST:\nwhat now\n\nDATA READ FROM TOOLS:\n"
              "--- READ github.list_issues \ntool description: List issues\nresult:\n{\"items\":[]}\n"
              "--- ACTION github.create_issue (title=Fix) (UNCONFIRMED \xe2\x80\x94 ran, but returned no proof)\n"
              "result:\n{\"ok\":true}\n"
              "--- ACTION github.create_issue (title=Fix) (CONFIRMED: #41)\nresult:\n{\"number\":41}\n"
              "--- READ github.get_issue (n=1) (FAILED)\nresult:\n\"Couldn't reach github\"\n"
              "--- ACTION github.merge_pull_request (n=2) (FAILED)\nresult:\n\"Couldn't reach github\"\n");
    EXPECT_EQ(composer_message("hi", {}), "SPOKEN REQUEST:\nhi\n\nDATA READ FROM TOOLS:\n");
}

// Results are cut at 6,000 bytes, never inside a character.
TEST(AgentWords, ResultCut) {
    auto excerpt = [](const Json& result) {
        const std::string m = composer_message("r", {{"c", "t", "", "", std::nullopt, result, false, false}});
        const std::string head = "result:\n";
        const std::size_t at = m.find(head) + head.size();
        return m.substr(at, m.size() - at - 1);
    };
    const std::string exact(5998, 'a');  // 6,000 with its quotes
    EXPECT_EQ(excerpt(exact), "\"" + exact + "\"");
    const std::string over(5999, 'a');  // 6,001
    EXPECT_EQ(excerpt(over), "\"" + over);
    // "é" occupies bytes 6,000 and 6,001: it is left out whole.
    const std::string straddling = std::string(5998, 'a') + "\xc3\xa9";
    EXPECT_EQ(excerpt(straddling), "\"" + std::string(5998, 'a'));
    EXPECT_EQ(cut_utf8("ab\xe2\x80\x94", 4), "ab");
    EXPECT_EQ(cut_utf8("ab\xe2\x80\x94", 5), "ab\xe2\x80\x94");
}

}  // namespace agent_words_test
