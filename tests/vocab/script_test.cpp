#include "vocab/script.hpp"

#include <gtest/gtest.h>

namespace script_test {

TEST(Script, MatchesLanguage) {
    struct Case {
        const char* code;
        const char* text;
        bool want;
    };
    const Case cases[] = {
        {"hi", "main aaj office ja raha hoon", false},  // romanised Hindi is not Devanagari
        {"hi-Latn", "main aaj office ja raha hoon", true},
        {"hi", "मैं आज दफ़्तर जा रहा हूँ", true},
        {"ja", "今日はいい天気ですね", true},  // kanji and kana together: Kana
        {"ja", "東京大学", true},              // kanji only: Han
        {"zh", "今日はいい天気ですね", false},
        {"ko", "안녕하세요 여러분", true},
        {"en", "OK 123", true},  // three letters or fewer
        {"ru", "this is an English sentence", false},
        {"ru", "это русское предложение", true},
        {"sr", "ovo je srpska rečenica", true},
        {"sr", "ово је српска реченица", true},
        {"sr-Latn", "ово је српска реченица", false},  // "-latn" expects Latin whatever the language
        {"SR-LATN", "ovo je srpska rečenica", true},
        {"de_DE", "Grüße aus München, schöne Straße", true},
        {" el ", "καλημέρα σε όλους", true},
        {"pa", "ਸਤ ਸ੍ਰੀ ਅਕਾਲ ਜੀ", true},
        {"pa", "السلام علیکم", true},  // Punjabi in Shahmukhi
        {"ar", "مرحبا بكم جميعا", true},
        {"he", "مرحبا بكم جميعا", false},
        {"ru", "ܐܒܓܕܗܘ", true},  // Syriac letters count for no script
        {"", "plain latin words", true},
        {"xx", "καλημέρα σε όλους", false},  // unknown languages expect Latin
        {"en", "Latin words with a few греч", true},
    };
    for (const auto& c : cases) EXPECT_EQ(script::matches_language(c.code, c.text), c.want) << c.code << ": " << c.text;
}

TEST(Script, EqualCountsGoToTheScriptSeenLater) {
    EXPECT_TRUE(script::matches_language("el", "abcd αβγδ"));
    EXPECT_FALSE(script::matches_language("en", "abcd αβγδ"));
    EXPECT_TRUE(script::matches_language("en", "αβγδ abcd"));
}

TEST(Script, RangesOfSingleCodePoints) {
    EXPECT_EQ(script::of(U'z'), script::Script::Latin);
    EXPECT_EQ(script::of(U'\u1E9E'), script::Script::Latin);
    EXPECT_EQ(script::of(U'\u1C90'), script::Script::Georgian);
    EXPECT_EQ(script::of(U'\uD7AF'), script::Script::Hangul);
    EXPECT_EQ(script::of(U'\u30FF'), script::Script::Kana);
    EXPECT_EQ(script::of(U'\u0250'), std::nullopt);  // IPA extensions
    EXPECT_EQ(script::of(U'5'), std::nullopt);
}

}  // namespace script_test
