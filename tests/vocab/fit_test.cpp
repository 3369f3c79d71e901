// Fitting text to the caret and the spoken Return key.
#include "vocab/fit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fit_test {

struct Case {
    const char* before;
    const char* text;
    const char* after;
    bool messaging;
    std::vector<std::string> names;
    const char* want;
};

TEST(Fit, Table) {
    const Case cases[] = {
        {"Hello, ", "Thanks for coming.", "", false, {}, "thanks for coming."},
        {"Hello, ", "Thanks for coming.", "", true, {}, "thanks for coming"},
        {"Ask Mr.", "Smith arrived.", "", false, {}, " smith arrived."},
        {"Ask Mr.", "Smith arrived.", "", false, {"smith"}, " Smith arrived."},
        {"I said", "I'll be late", "", false, {}, " I'll be late"},
        {"I said", "iPhone is here", "", false, {}, " iPhone is here"},
        {"line one\n", "next thing", "", false, {}, "Next thing"},
        {"Done.", "next thing", "", false, {}, " Next thing"},
        {"", "see the notes.", ") and more", false, {}, "See the notes"},
        {"(", "see the notes.", ") and more", false, {}, "see the notes"},
        {"", "hello", "world", false, {}, "Hello "},
        {"Wait", "so...", "", true, {}, " so..."},
        {"Wait", "so\xe2\x80\xa6", ",", true, {}, " so\xe2\x80\xa6"},
        {"", "etc.", ", more", false, {}, "Etc."},
        {"\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf",
         "\xe6\x99\xb4\xe3\x82\x8c\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82",
         "",
         false,
         {},
         "\xe6\x99\xb4\xe3\x82\x8c\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82"},
        {"x", "\xc3\x9f is a letter", "", false, {}, " \xc3\x9f is a letter"},
        {"", "\xc3\x9f is a letter", " ", false, {}, "SS is a letter"},
        {"Hi ", "  Bob.  ", "!", false, {}, "bob"},
        {"", "  spaced  ", "", false, {}, "  spaced  "},  // nothing around the caret: unchanged
    };
    for (const auto& c : cases) {
        auto [fitted, trace] = format::fit_traced(c.text, format::CaretText{"AXTextArea", c.before, "", c.after},
                                                  format::Policy{c.names, c.messaging});
        EXPECT_EQ(fitted, c.want) << "[" << c.before << "|" << c.text << "|" << c.after << "]";
        EXPECT_EQ(trace.changed, fitted != c.text);
    }
}

TEST(Fit, Trace) {
    struct Caret {
        std::string role, before, selected, after;
        bool truncated = false;
    };
    const Caret caret{"AXTextField", "Hello, ", "sel\xc3\xa9", "world"};
    auto [fitted, t] = format::fit_traced("There.", caret, format::Policy{{}, true});
    EXPECT_EQ(fitted, "there ");
    format::FitTrace want;
    want.role = "AXTextField";
    want.before_chars = 7;
    want.after_chars = 5;
    want.selected_chars = 4;
    want.continues = true;
    want.lowered = true;
    want.dropped_period = true;
    want.space_after = true;
    want.changed = true;
    EXPECT_EQ(t, want);

    auto [same, quiet] = format::fit_traced(" text ", format::CaretText{"r", "", "", ""}, {});
    EXPECT_EQ(same, " text ");
    EXPECT_FALSE(quiet.changed);
    EXPECT_EQ(quiet.role, "r");
}

TEST(Fit, SentenceAndProperNounRules) {
    const std::pair<const char*, bool> continues[] = {
        {"", false},
        {"   ", false},
        {"word", true},
        {"word\n", false},
        {"word \t", true},
        {"Hi!", false},
        {"Why?", false},
        {"Mr.", true},
        {"etc...", true},
        {"end.", false},
        {"wait\xe2\x80\xa6", false},
        {"\xe3\x80\x82", false},
        {"\xef\xbc\x8e", true},
        {"a,", true},
        {"(", true},
    };
    for (const auto& [before, want] : continues) EXPECT_EQ(format::continues_a_sentence(before), want) << before;

    const std::vector<std::string> names = {"smith", "new york"};
    const std::pair<const char*, bool> nouns[] = {
        {"I", true},   {"I'm here", true},   {"Ice", false},      {"iPhone", true}, {"McDonald's", true}, {"USA", true},
        {"A1", false}, {"Smith said", true}, {"New York", false}, {"", false},      {"...", false},
    };
    for (const auto& [text, want] : nouns) EXPECT_EQ(format::is_proper_noun(text, names), want) << text;
}

TEST(Fit, SpokenReturn) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Send the report, press enter.", "Send the report"},
        {"Press Enter", ""},
        {"I will press enter later", std::nullopt},
        {"repress enter", std::nullopt},
        {"Send it. Press enter.", "Send it."},
        {"ok; hit return!!  ", "ok"},
        {"press the return key", ""},
        {"Done:press the enter key", "Done"},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(format::take_spoken_return(text), want) << text;
}

TEST(Fit, PolicyTerms) {
    std::vector<dictionary::DictEntry> rows(3);
    rows[0].word = "  Kubernetes ";
    rows[1].word = "\xc3\x89T\xc3\x89";
    rows[2].word = "Kubernetes";
    EXPECT_EQ(format::fit_policy_terms(rows),
              (std::vector<std::string>{"kubernetes", "\xc3\xa9t\xc3\xa9", "kubernetes"}));
}

}  // namespace fit_test
