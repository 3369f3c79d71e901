#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice/intent.hpp"

using intent::Correction;

namespace intent_test {
// `n` distinct words, so no two neighbours repeat.
std::string words(int n, const std::string& word) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + word + std::to_string(i);
    return out;
}

TEST(CleanupLevel, LevelsAndMessiness) {
    struct Case {
        std::string text;
        std::string profile;
        Correction level;
        float messiness;
    };
    const std::string plain25 = "Alpha " + words(24, "word") + ".";
    const std::string plain26 = "Alpha " + words(25, "word") + ".";
    const std::vector<Case> cases = {
        {"um so I think we should um ship it", "chat", Correction::Heavy, 2.0f * (3.0f / 9.0f)},
        {"Send the deck to Dana tomorrow.", "chat", Correction::Skip, 0.0f},
        {"Send the deck to Dana tomorrow.", "email", Correction::Standard, 0.0f},
        {"Ok scratch that, Send it.", "chat", Correction::Heavy, std::min(2.0f * std::min(2.5f / 5.0f, 1.0f), 1.0f)},
        {plain26, "default", Correction::Standard, 0.0f},
        {plain25, "default", Correction::Skip, 0.0f},
        {words(31, "word"), "default", Correction::Standard, 0.25f + 0.15f},
        {"", "default", Correction::Skip, 0.0f},
        {"", "notes", Correction::Standard, 0.0f},
        {"We met the the team", "chat", Correction::Standard, 0.4f},
    };
    for (const auto& c : cases) {
        auto [level, messiness] = intent::assess(c.text, c.profile);
        EXPECT_EQ(level, c.level) << c.text << " / " << c.profile;
        EXPECT_FLOAT_EQ(messiness, c.messiness) << c.text;
    }
    // "a a" and a repeat with punctuation attached do not count as repeats.
    EXPECT_FLOAT_EQ(intent::assess("We met a a team", "chat").second, 0.0f);
    EXPECT_FLOAT_EQ(intent::assess("We met the the, team", "chat").second, 0.0f);
    EXPECT_EQ(intent::debug_name(Correction::Standard), "Standard");
}

TEST(CleanupLevel, LightCleanup) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  um so we should ship it ", "So we should ship it."},
        {"Like, I think", "I think."},
        {"um", "Um."},
        {"Um,", "Um,."},
        {"what's up?", "What's up?"},
        {"hello (world)", "Hello (world)"},
        {" \t\n ", ""},
        {"\u00dfe", "SSe."},  // the full upper-case mapping of ß
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(intent::light_cleanup(in), out) << in;
}

TEST(CleanupLevel, HallucinationPhrases) {
    for (const char* yes : {"", "...", "Thanks for watching!", "Thank you very much.", "thank you!!", "Bye."})
        EXPECT_TRUE(intent::is_hallucination_phrase(yes)) << yes;
    for (const char* no : {"thank you so much", "thank you all", "bye for now"})
        EXPECT_FALSE(intent::is_hallucination_phrase(no)) << no;
}

}  // namespace intent_test
