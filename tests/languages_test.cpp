#include "languages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace {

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
        {"de-CH", "German (Swiss)"}, {"pt-BR", "Portuguese"},   {"EN", "English (American)"},
        {"zh-CN", "Chinese (Simplified)"}, {"hi_IN", "Hindi"}, {"xx-yy", "XX-YY"},
        {"en-GB", "English (British)"}, {" Fr -x", "French"},  {"yue", "Cantonese"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(languages::language_display_name(code), name) << code;
    EXPECT_EQ(languages::name("fa"), "Persian (Farsi)");
    EXPECT_EQ(languages::name("FA"), std::nullopt);
}

TEST(Languages, Normalise) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"EN_gb", "en-GB"}, {"ZH-hant", "zh-Hant"}, {"en-US", "en"},     {"en-au", "en-GB"},
        {"en-ca", "en-CA"}, {"en-latn", "en"},      {"de-LI", "de-CH"},  {"de-AT", "de"},
        {"zh-TW", "zh-Hant"}, {"zh", "zh-Hans"},    {"zh-Hant-CN", "zh-Hans"}, {"hi-Latn", "hi-Latn"},
        {"hi-rom", "hi-Latn"}, {"hi", "hi"},        {"fil", "tl"},       {"nb", "no"},
        {"iw", "he"},       {"ji", "yi"},           {"in", "id"},        {" fr ", "fr"},
        {"auto", std::nullopt}, {"english", std::nullopt}, {"xx", std::nullopt}, {"  ", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(languages::normalise(in), want) << in;
}

}  // namespace
