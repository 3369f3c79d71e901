#include "voice/voice.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace voice_test {

using nlohmann::json;

TEST(VoiceLanesTest, WhereAmI) {
    struct Case {
        const char* app;
        const char* url;
        const char* title;
        const char* expected;
    };
    const Case cases[] = {
        {"Safari", "scheme://Docs.Example.org/page", "Inbox", "Safari (docs.example.org)"},  // address wins
        {"Safari", "file:///tmp/x", "", "Safari ()"},
        {"Safari", "localhost:3000/app", "", "Safari (localhost:3000)"},
        {"Safari", "", "Inbox", "Safari \u2014 \"Inbox\""},
        {"", "", "", "an unknown app"},
        {"", "", "Notes", "an unknown app \u2014 \"Notes\""},
        {"  ", "", "", "  "},  // blanks are a name
    };
    for (const auto& c : cases) {
        voice::Utterance u;
        u.app = c.app;
        u.url = c.url;
        u.window_title = c.title;
        EXPECT_EQ(u.where_am_i(), c.expected) << c.app << "|" << c.url << "|" << c.title;
    }
}

TEST(VoiceLanesTest, HostOf) {
    struct Case {
        const char* address;
        const char* host;
    };
    const Case cases[] = {
        {"https://www.www.example.com/path", "example.com"},
        {"https://WWW.Example.com/", "www.example.com"},
        {"http://Host.Example:8080/x?y=1", "host.example:8080"},
        {"https://user@Mail.example.com/inbox", "user@mail.example.com"},
        {"https://a.example?q=1", "a.example?q=1"},
        {"a://b.example://c/d", "b.example"},
        {"www.example.org", "example.org"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(voice::host_of(c.address), c.host) << c.address;
}

TEST(VoiceLanesTest, HostOfLowerCasesBeyondAscii) {
    // Full lower-casing: capital I with dot above becomes i + combining dot.
    EXPECT_EQ(voice::host_of("https://\u0130STANBUL.\u00C9xample/x"), "i\u0307stanbul.\u00e9xample");
}

TEST(VoiceLanesTest, LaneReaderAcceptsNamesAndUnitObjects) {
    const std::pair<voice::Intent, const char*> lanes[] = {
        {voice::Intent::write, "write"},     {voice::Intent::execute, "execute"}, {voice::Intent::mixed, "mixed"},
        {voice::Intent::control, "control"}, {voice::Intent::memory, "memory"},
    };
    for (auto [lane, text] : lanes) {
        EXPECT_EQ(voice::name(lane), text);
        EXPECT_EQ(voice::intent_from_json(json(text)), lane) << text;
        EXPECT_EQ(voice::intent_from_json(json::object({{text, nullptr}})), lane) << text;
    }
}

TEST(VoiceLanesTest, LaneReaderRejectsEverythingElse) {
    const json bad[] = {
        json("Write"),
        json("writ"),
        json(""),
        json(3),
        json(nullptr),
        json::array({"write"}),
        json::object(),
        json::object({{"write", 1}}),
        json::object({{"Write", nullptr}}),
        json::object({{"write", nullptr}, {"mixed", nullptr}}),
    };
    for (const auto& v : bad) {
        auto r = voice::intent_from_json(v);
        ASSERT_FALSE(r) << v.dump();
        if (!v.is_object() || v.size() != 1 || !v.begin()->is_number()) {
            EXPECT_NE(r.error().find("`write`, `execute`, `mixed`, `control`, `memory`"), std::string::npos)
                << r.error();
        }
    }
    EXPECT_EQ(voice::intent_from_json(json("Write")).error(),
              "unknown variant `Write`, expected one of `write`, `execute`, `mixed`, `control`, `memory`");
    EXPECT_NE(voice::intent_from_json(json(3)).error().find("integer `3`"), std::string::npos);
}

TEST(VoiceLanesTest, VerdictJsonForm) {
    auto c = voice::Classification::make(voice::Intent::write, voice::Source::heuristic, "empty transcript", 0.99f);
    EXPECT_EQ(
        voice::to_json_text(c),
        R"({"intent":"write","confidence":0.99,"source":"heuristic","reason":"empty transcript","elapsed_ms":0})");

    c = voice::Classification::make(voice::Intent::mixed, voice::Source::model, "needs data", 0.3f);
    c.elapsed_ms = 412;
    EXPECT_EQ(voice::to_json_text(c),
              R"({"intent":"mixed","confidence":0.3,"source":"model","reason":"needs data","elapsed_ms":412})");

    const std::pair<voice::Source, const char*> sources[] = {{voice::Source::corrected, "corrected"},
                                                             {voice::Source::heuristic, "heuristic"},
                                                             {voice::Source::model, "model"},
                                                             {voice::Source::fallback, "fallback"}};
    for (auto [s, text] : sources) EXPECT_EQ(voice::name(s), text);
}

TEST(VoiceLanesTest, MakeClampsConfidence) {
    using voice::Classification;
    using voice::Intent;
    using voice::Source;
    EXPECT_EQ(Classification::make(Intent::control, Source::fallback, "r", -0.5f).confidence, 0.0f);
    EXPECT_EQ(Classification::make(Intent::control, Source::fallback, "r", 1.5f).confidence, 1.0f);
    EXPECT_EQ(Classification::make(Intent::control, Source::fallback, "r", 0.6f).confidence, 0.6f);
    auto nan = Classification::make(Intent::control, Source::fallback, "r", NAN);
    EXPECT_TRUE(std::isnan(nan.confidence));
    EXPECT_EQ(nan.elapsed_ms, 0u);
    EXPECT_EQ(voice::to_json(nan)["confidence"], nullptr);
    EXPECT_EQ(voice::to_json_text(Classification::make(Intent::write, Source::corrected, "user correction", 1.0f)),
              R"({"intent":"write","confidence":1.0,"source":"corrected","reason":"user correction","elapsed_ms":0})");
}

TEST(VoiceLanesTest, UtteranceFromContext) {
    struct Ctx {  // the fields of the captured application context
        std::string bundle_id = "com.apple.Safari";
        std::string app_name = "Safari";
        std::string window_title = "Docs";
        std::string tab_url = "https://docs.example.org/";
    };
    auto u = voice::Utterance::from_context("open the doc", Ctx{});
    EXPECT_EQ(u.transcript, "open the doc");
    EXPECT_EQ(u.app, "Safari");
    EXPECT_EQ(u.bundle_id, "com.apple.Safari");
    EXPECT_EQ(u.window_title, "Docs");
    EXPECT_EQ(u.url, "https://docs.example.org/");
    EXPECT_EQ(u.selection, "");
}

}  // namespace voice_test
