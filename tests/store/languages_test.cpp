#include "store/languages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace languages_test {

TEST(Languages, TableHas105UniqueRowsInOrder) {
    auto t = languages::table();
    ASSERT_EQ(t.size(), 105u);
    std::set<std::string_view> codes;
    for (const auto& row : t) codes.insert(row.code);
    EXPECT_EQ(codes.size(), 105u);
    auto reply = languages::get_languages();
    ASSERT_EQ(reply.size(), 105u);
    EXPECT_EQ(reply.front(), nlohmann::json::array({"en", "English (American)"}));
    EXPECT_EQ(reply.back(), nlohmann::json::array({"haw", "Hawaiian"}));
    EXPECT_EQ(reply[68], nlohmann::json::array({"hi-Latn", "Hinglish"}));
    EXPECT_EQ(reply[89], nlohmann::json::array({"zh-Hans", "Chinese (Simplified)"}));
}

TEST(Languages, DisplayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"de-CH", "German (Swiss)"},       {"pt-BR", "Portuguese"}, {"EN", "English (American)"},
        {"zh-CN", "Chinese (Simplified)"}, {"hi_IN", "Hindi"},      {"xx-yy", "XX-YY"},
        {"en-GB", "English (British)"},    {" Fr -x", "French"},    {"yue", "Cantonese"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(languages::language_display_name(code), name) << code;
    EXPECT_EQ(languages::name("fa"), "Persian (Farsi)");
    EXPECT_EQ(languages::name("FA"), std::nullopt);
}

TEST(Languages, Normalise) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"EN_gb", "en-GB"},
        {"ZH-hant", "zh-Hant"},
        {"en-US", "en"},
        {"en-au", "en-GB"},
        {"en-ca", "en-CA"},
        {"en-latn", "en"},
        {"de-LI", "de-CH"},
        {"de-AT", "de"},
        {"zh-TW", "zh-Hant"},
        {"zh", "zh-Hans"},
        {"zh-Hant-CN", "zh-Hans"},
        {"hi-Latn", "hi-Latn"},
        {"hi-rom", "hi-Latn"},
        {"hi", "hi"},
        {"fil", "tl"},
        {"nb", "no"},
        {"iw", "he"},
        {"ji", "yi"},
        {"in", "id"},
        {" fr ", "fr"},
        {"auto", std::nullopt},
        {"english", std::nullopt},
        {"xx", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(languages::normalise(in), want) << in;
}

TEST(Languages, NormaliseRegionalAndScriptVariants) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"pt_BR", "pt"},
        {"en_AU", "en-GB"},
        {"zh_TW", "zh-Hant"},
        {"zh-Hant-TW", "zh-Hant"},
        {"sr-Latn", "sr"},
        {"hi-en", "hi-Latn"},
        {"", std::nullopt},
        {"\xc2\xa0"
         "de\xe3\x80\x80",
         "de"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(languages::normalise(in), want) << in;
}

TEST(Languages, ResolveSet) {
    using V = std::vector<std::string>;
    const std::pair<V, V> cases[] = {
        {{"en-US", "en_GB", "EN"}, {"en"}},
        {{"en-GB", "fr", "en"}, {"fr", "en"}},     // plain English swallows the variants wherever they stand
        {{"en-GB", "en-CA"}, {"en-GB", "en-CA"}},  // without plain "en" the variants stay
        {{"zh-TW", "zh-CN"}, {"zh-Hant"}},         // of the two Chinese scripts the first one given stays
        {{"zh", "zh-Hant", "ja"}, {"zh-Hans", "ja"}},
        {{"de", "de-CH", "fr"}, {"de", "fr"}},
        {{"de-CH", "de-AT"}, {"de"}},  // "de-AT" is plain German, which swallows the Swiss row
        {{"hi-Latn", "hi"}, {"hi"}},
        {{"hi-Latn", "ta"}, {"hi-Latn", "ta"}},
        {{"fr", "auto", " FR ", "xx", "fr_FR", "es"}, {"fr", "es"}},
        {{}, {}},
        {{"auto", "english", ""}, {}},
    };
    for (const auto& [in, want] : cases) {
        std::string shown;
        for (const auto& v : in) shown += "[" + v + "]";
        EXPECT_EQ(languages::resolve_set(in), want) << shown;
    }
}

TEST(Languages, DescribeSet) {
    using V = std::vector<std::string>;
    EXPECT_EQ(languages::describe_set(V{}), "auto (open-set detection)");
    EXPECT_EQ(languages::describe_set(languages::resolve_set(V{"auto", "xx"})), "auto (open-set detection)");
    EXPECT_EQ(languages::describe_set(V{"en", "fr"}), "English (American), French");
    EXPECT_EQ(languages::describe_set(V{"hi-Latn"}), "Hinglish");
    // Names only for exact table codes; anything else as written.
    EXPECT_EQ(languages::describe_set(V{"xx", "FR", "de-CH"}), "xx, FR, German (Swiss)");
}

TEST(Languages, Directive) {
    const std::string french = languages::directive("fr");
    EXPECT_EQ(french,
              " Write the final output in French, translating from the spoken language if it differs. Any personal "
              "names or proper nouns spoken in a different script MUST be transliterated into the French alphabet "
              "\xe2\x80\x94 spell them out phonetically in French letters, never leave them in their original script "
              "(e.g. a Tamil or Hindi name becomes its French-letter spelling). Leave code identifiers, @handles, and "
              "URLs unchanged.");
    const std::string hinglish = languages::directive("hi-Latn");
    std::size_t count = 0;
    for (auto at = hinglish.find("Hinglish"); at != std::string::npos; at = hinglish.find("Hinglish", at + 1)) ++count;
    EXPECT_EQ(count, 4u);
    for (const char* none : {"", "auto", "EN", "en-US", "zh"}) EXPECT_EQ(languages::directive(none), "") << none;
}

}  // namespace languages_test
