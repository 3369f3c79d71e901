#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/catalog.hpp"
#include "voice/heuristic.hpp"

using voice::Intent;
using voice::heuristic::ControlAction;

namespace heuristic_test {

struct Row {
    std::string transcript;
    std::string bundle_id;
    std::string url;
    std::string selection;
    Intent lane;
    float confidence;
    std::string reason;
};

voice::Utterance utterance(const Row& r) {
    voice::Utterance u;
    u.transcript = r.transcript;
    u.bundle_id = r.bundle_id;
    u.url = r.url;
    u.selection = r.selection;
    return u;
}

// The connector catalog's words, as start-up installs them.
struct CatalogWords {
    hook::Hook<std::vector<std::string>()>::Use use{voice::heuristic::CONNECTOR_WORDS,
                                                    [] { return connectors::catalog::connector_words(); }};
};

TEST(HeuristicClassifier, ScoresTheReferenceUtterances) {
    const CatalogWords words;
    const std::vector<Row> rows = {
        {"...", "", "", "", Intent::write, 0.99f, "nothing but punctuation"},
        {"", "", "", "", Intent::write, 0.99f, "nothing but punctuation"},
        {"Undo that.", "", "", "", Intent::control, 0.95f, "control phrase"},
        {"Remind me to call mom tomorrow", "", "", "", Intent::memory, 0.88f, "memory opener 'remind me'"},
        {"remind me", "", "", "", Intent::memory, 0.55f, "memory opener 'remind me'"},
        {"Send the standup notes to Slack", "", "", "", Intent::execute, 0.85f,
         "imperative verb, names a tool, spans multiple tools"},
        {"Review the pull requests", "", "", "", Intent::execute, 0.85f,
         "imperative verb, names a tool, spans multiple tools"},
        {"Post the release notes in the eng channel on Slack", "", "", "", Intent::execute, 0.9f,
         "strong imperative verb, names a tool"},
        {"Qib, send the notes to Slack", "", "", "", Intent::execute, 0.7f, "imperative verb, names a tool"},
        {"Hey Qib, post the update in Slack", "", "", "", Intent::write, 0.65f,
         "strong imperative verb, names a tool, opens with a salutation"},
        {"Archive this thread", "com.tinyspeck.slackmacgap", "", "", Intent::execute, 0.84f,
         "strong imperative verb, tool-ish noun, inside a connected app"},
        {"Merge it", "", "https://github.com/acme/api/pull/7", "", Intent::execute, 0.7f,
         "strong imperative verb, inside a connected app"},
        {"Give me the open issues", "", "", "", Intent::mixed, 0.5f, "imperative verb, tool-ish noun"},
        {"Draft a summary of the sprint for Friday", "", "", "", Intent::mixed, 0.7f, "imperative verb, names a tool"},
        {"Check the backlog, then DM Sarah the summary", "", "", "", Intent::execute, 0.85f,
         "imperative verb, names a tool, reads then delivers"},
        {"Can you check my open PRs on GitHub and ping me in Slack?", "", "", "", Intent::execute, 0.85f,
         "imperative verb, names a tool, spans multiple tools, reads then delivers, first-person narration"},
        {"Hey Sarah, thanks for the update yesterday.", "", "", "", Intent::write, 0.99f, "opens with a salutation"},
        {"please do", "", "", "", Intent::write, 0.99f, "no execution signals"},
        {"Is the deploy done?", "", "", "", Intent::write, 0.99f,
         "tool-ish noun, declarative, not imperative, a question, not an instruction"},
        {"What time is it?", "", "", "", Intent::write, 0.99f,
         "declarative, not imperative, a question, not an instruction"},
        {"write a reply to this comment", "", "", "", Intent::write, 0.99f,
         "imperative verb, composing text, not acting"},
        {"Reply saying thanks, I'll look into it", "", "", "", Intent::write, 0.99f,
         "imperative verb, first-person narration, conversational phrasing"},
        {"summarize this", "", "", "some selected text", Intent::write, 0.9f, "imperative verb, text is selected"},
    };
    for (const auto& r : rows) {
        const auto c = voice::heuristic::classify(utterance(r));
        EXPECT_EQ(c.intent, r.lane) << r.transcript;
        // 32-bit sums in the scorer's order; a table value such as 0.7 is the
        // nearest float, which such a sum can miss by an ulp (0.55f + 0.15f).
        EXPECT_FLOAT_EQ(c.confidence, r.confidence) << r.transcript;
        EXPECT_EQ(c.reason, r.reason) << r.transcript;
        EXPECT_EQ(c.source, voice::Source::heuristic);
        EXPECT_EQ(c.elapsed_ms, 0u);
    }
}

TEST(HeuristicClassifier, BorderlineTotalsReachExecute) {
    const CatalogWords words;
    // 0.15 three times adds up to a little more than 0.45 in 32-bit floats.
    voice::Utterance three;
    three.transcript = "okay the channel should triage";
    three.bundle_id = "slack";
    auto c = voice::heuristic::classify(three);
    EXPECT_EQ(c.reason, "action verb, tool-ish noun, inside a connected app");
    EXPECT_EQ(c.intent, Intent::execute);

    // 0.35 + 0.35 − 0.25 lands on 0.45 exactly: execute.
    voice::Utterance selected;
    selected.transcript = "send it to slack";
    selected.selection = "x";
    c = voice::heuristic::classify(selected);
    EXPECT_EQ(c.reason, "imperative verb, names a tool, text is selected");
    EXPECT_EQ(c.intent, Intent::execute);
    EXPECT_EQ(c.confidence, 0.45f);
}

TEST(HeuristicClassifier, ConnectorFragmentsComeFromConnectableEntries) {
    const CatalogWords words;
    const std::vector<std::string> want = {"atlassian", "compass", "confluence", "elastic", "elasticsearch",
                                           "figma",     "github",  "jira",       "linear",  "notion",
                                           "sentry",    "slack",   "stripe"};
    EXPECT_EQ(voice::heuristic::connector_app_fragments(), want);
}

TEST(Normalize, WordsOfLowerCaseLettersAndDigits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"?!", ""},
        {"  ", ""},
        {"  Hello,   WORLD!!  ", "hello world"},
        {"\u00c4rger \u00fcber 2 \u00c4pfel", "\u00e4rger \u00fcber 2 \u00e4pfel"},
        {"ship \U0001F680 it", "ship it"},
        {"Don't", "don t"},
        {"e-mail", "e mail"},
        {"3.5", "3 5"},
        {"Never-mind!", "never mind"},
        {"\u0130stanbul", "i\u0307stanbul"},  // İ lowers to i and a combining dot
        {"\u00bd cup", "\u00bd cup"},         // a number of category No is a word character
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(voice::heuristic::normalize(in), out) << in;
}

TEST(ControlPhrases, WholeNormalisedTextOnly) {
    const std::vector<std::pair<std::string, std::optional<ControlAction>>> cases = {
        {"Undo that.", ControlAction::Undo},
        {"UNDO THAT", ControlAction::Undo},
        {"undo that please", std::nullopt},
        {"Nevermind", ControlAction::Undo},
        {"never mind", ControlAction::Undo},
        {"Try again?", ControlAction::Regenerate},
        {"give me another one", ControlAction::Regenerate},
        {"give me another", std::nullopt},
        {"Scratch that!", ControlAction::Undo},
        {"that's wrong", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(voice::heuristic::control_action(in), want) << in;
    EXPECT_EQ(voice::heuristic::debug_name(ControlAction::Regenerate), "Regenerate");
}

}  // namespace heuristic_test
