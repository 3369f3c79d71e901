#include "app/index.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/diag.hpp"
#include "framework/headless/headless.hpp"

namespace drift_test {

using framework::Json;
using V = std::vector<std::string>;

const char* const kGerman = "Guten Morgen, wie geht es dir heute";
const char* const kEnglish = "Good morning, how are you today";

class DriftTest : public ::testing::Test {
protected:
    DriftTest() {
        app_.app().add_page_listener("pill", "language:suggest");
        reset_drift();
    }
    ~DriftTest() override { reset_drift(); }

    void take(const char* transcript, const char* detected, V set, bool low_confidence = false) {
        note_detected_language(app_.app(), transcript, detected, low_confidence, set);
    }
    std::vector<framework::DeliveredEvent> suggestions() {
        app_.wait_idle();
        std::vector<framework::DeliveredEvent> out;
        for (auto& e : app_.window("pill").events())
            if (e.event == "language:suggest") out.push_back(e);
        return out;
    }

    framework::testing::HeadlessApp app_;
    diag::Capture capture_;
};

TEST_F(DriftTest, TwoTakesInAnOutsideLanguageSuggestIt) {
    take(kGerman, "de-DE", {"en"});
    EXPECT_EQ(drift_state(), (Drift{"de", 1}));
    EXPECT_TRUE(suggestions().empty());
    take(kGerman, "de-DE", {"en"});
    EXPECT_EQ(drift_state(), Drift{}) << "a suggestion starts the streak over";
    EXPECT_EQ(capture_.out_lines(), (V{"[language] detected 'de' outside the set [en] (streak 1/2)",
                                       "[language] detected 'de' outside the set [en] (streak 2/2)"}));
    auto sent = suggestions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, R"({"detected":"de","detected_name":"German","current":["en"]})");
}

TEST_F(DriftTest, WhatStartsTheStreakOver) {
    struct Case {
        const char* name;
        const char* transcript;
        const char* detected;
        V set;
        bool low_confidence;
    };
    const Case cases[] = {
        {"a take in the set", kEnglish, "en", {"en"}, false},
        {"a regional variant of a language in the set", kEnglish, "en_US", {"en-GB"}, false},
        {"an upper-case detection of a set language", kEnglish, " EN-us", {"fr", "en"}, false},
        {"a low-confidence detection", kGerman, "de", {"en"}, true},
        {"no detection", kGerman, "", {"en"}, false},
        {"no set (open detection)", kGerman, "de", {}, false},
        {"letters that do not fit the detected language", kEnglish, "ru", {"en"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        take(kGerman, "de", {"en"});
        ASSERT_EQ(drift_state(), (Drift{"de", 1}));
        capture_.clear();
        take(c.transcript, c.detected, c.set, c.low_confidence);
        EXPECT_EQ(drift_state(), Drift{});
        EXPECT_TRUE(capture_.out_lines().empty());
    }
    // The streak really was broken: the next German take counts from one again.
    take(kGerman, "de", {"en"});
    EXPECT_EQ(drift_state(), (Drift{"de", 1}));
    EXPECT_TRUE(suggestions().empty());
}

TEST_F(DriftTest, AnotherOutsideLanguageRestartsAtOne) {
    take(kGerman, "de", {"en", "es"});
    take("Bonjour tout le monde, comment allez-vous", "fr-FR", {"en", "es"});
    EXPECT_EQ(drift_state(), (Drift{"fr", 1}));
    EXPECT_EQ(capture_.out_lines().back(), "[language] detected 'fr' outside the set [en, es] (streak 1/2)");
    take("Merci beaucoup pour votre aide", "fr", {"en", "es"});
    auto sent = suggestions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, R"({"detected":"fr","detected_name":"French","current":["en","es"]})");
}

TEST_F(DriftTest, SuggestionNamesAnyDetectedSubtag) {
    // A language outside the table still gets a name (its code, upper-cased).
    take("Lorem ipsum dolor sit amet", "xq", {"en"});
    take("Lorem ipsum dolor sit amet", "xq", {"en"});
    auto sent = suggestions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Json{{"detected", "xq"}, {"detected_name", "XQ"}, {"current", {"en"}}}));
}

}  // namespace drift_test
