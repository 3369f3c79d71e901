#include "notes/recorder.hpp"
#include "notes/analysis.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace recorder_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

settings::Settings with_languages(Strings languages, std::string input) {
    settings::Settings s;
    s.languages.languages = std::move(languages);
    s.languages.input = std::move(input);
    return s;
}

TEST(NotesRecorderBias, HintsFromTheSettings) {
    struct Case {
        Strings languages;
        std::string input;
        Strings hints;
    };
    std::vector<Case> cases{
        {{"en-US", "EN_gb", "auto", " ", "fr"}, "", {"en", "fr"}},
        {{}, "pt-BR", {"pt"}},
        {{}, "auto", {}},
        {{" de_AT ", "-x", "DE"}, "", {"de"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notes::language_hints(with_languages(c.languages, c.input)), c.hints) << c.input;
}

TEST(NotesRecorderBias, ContextPairsAndTerms) {
    struct Case {
        std::string title;
        std::string input;
        Pairs pairs;
    };
    std::vector<Case> cases{
        {"Untitled meeting", "", {}},
        {"  UNTITLED MEETING  ", "auto", {}},
        {"  Budget review ", "de", {{"topic", "Budget review"}, {"spoken language", "German"}}},
        {"", "xx-YY", {{"spoken language", "xx-YY"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notes::context_pairs(c.title, with_languages({}, c.input)), c.pairs) << c.title;

    std::vector<dictionary::DictEntry> entries(4);
    entries[0].word = " Kubernetes ";
    entries[1].word = "gone";
    entries[1].deleted = true;
    entries[2].word = "  ";
    entries[3].word = "x";
    EXPECT_EQ(notes::dictionary_terms(entries), (Strings{" Kubernetes ", "x"}));
}

TEST(NotesRecorderBias, KeyAndReadiness) {
    {
        test_support::ScopedEnv key("SONIOX_API_KEY", "  ");
        EXPECT_EQ(notes::soniox_key().error(), "No SONIOX_API_KEY configured — add it to .env and restart");
    }
    test_support::ScopedEnv key("SONIOX_API_KEY", " sk-1 ");
    EXPECT_EQ(notes::soniox_key().value(), "sk-1");
    platform::audio::FakeAudio none(R"({"devices": []})");
    platform::Backends<platform::audio::Audio>::Use use(none);
    auto r = notes::readiness();
    EXPECT_EQ(r.dump().substr(0, 9), R"({"key":tr)");
    EXPECT_EQ(r["system_audio"], false);
    EXPECT_EQ(r["system_audio_supported"], false);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Strings{"key", "microphone", "system_audio", "system_audio_supported"}));
    EXPECT_EQ(notes::json_stage("summary", "1-ab").dump(), R"({"meeting":"1-ab","stage":"summary"})");
}

}  // namespace recorder_test
