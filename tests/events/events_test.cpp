#include "events/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>
#include <optional>
#include <string>

#include "framework/headless/headless.hpp"
#include "store/metrics.hpp"
#include "voice/voice.hpp"

namespace events_test {

using framework::Json;

// An application on the headless backend whose pill page listens to the three
// shared announcements, with metrics on and a take open on this thread.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("CORVOLIN_METRICS")) saved_env_ = v;
        ::setenv("CORVOLIN_METRICS", "1", 1);
        for (const char* e : {"pill:state", "dictation:result", "intent:classified"})
            app_.app().add_page_listener("pill", e);
        metrics::begin(11);
    }
    void TearDown() override {
        {
            std::lock_guard lock(metrics::CURRENT.mutex);
            metrics::CURRENT.record.reset();
        }
        metrics::THREAD_GEN.reset();
        if (saved_env_)
            ::setenv("CORVOLIN_METRICS", saved_env_->c_str(), 1);
        else
            ::unsetenv("CORVOLIN_METRICS");
    }
    std::vector<Json> delivered(std::string_view event) {
        app_.wait_idle();
        return app_.window("pill").payloads(event);
    }
    static std::string outcome() {
        std::lock_guard lock(metrics::CURRENT.mutex);
        return metrics::CURRENT.record ? metrics::CURRENT.record->outcome : "(no record)";
    }

    framework::testing::HeadlessApp app_;
    std::optional<std::string> saved_env_;
};

TEST_F(EventsTest, PillStateAndOutcome) {
    struct Case {
        const char* state;
        const char* detail;
        Json payload_detail;
        const char* outcome;  // recorded for the take afterwards
    };
    const Case cases[] = {
        {"polishing", "rewriting", "rewriting", "abandoned"},
        {"transcribing", "", nullptr, "abandoned"},
        {"error", "", nullptr, "error"},
        {"nospeech", "No speech heard", "No speech heard", "nospeech"},
        {"applied", "", nullptr, "applied"},
        {"idle", "", nullptr, "applied"},   // other states leave the outcome alone
        {"Error", "", nullptr, "applied"},  // only the exact names count
    };
    for (const auto& c : cases) {
        app_.window("pill").clear_records();
        emit(app_.app(), c.state, c.detail);
        EXPECT_EQ(delivered("pill:state"),
                  std::vector<Json>{Json::object({{"state", c.state}, {"detail", c.payload_detail}})})
            << c.state;
        EXPECT_EQ(outcome(), c.outcome) << c.state;
    }
}

TEST_F(EventsTest, PayloadKeysKeepTheRecordsOrder) {
    emit(app_.app(), "error", "Mic unavailable");
    emit_result(app_.app(), "raw", "Polished", false);
    app_.wait_idle();
    std::vector<std::string> texts;
    for (const auto& e : app_.window("pill").events())
        if (e.event == "pill:state" || e.event == "dictation:result") texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"state":"error","detail":"Mic unavailable"})",
                                               R"({"raw":"raw","polished":"Polished","degraded":false})"}));
}

TEST_F(EventsTest, OutcomeNeedsMetricsAndTheTakesThread) {
    // A thread that does not work for the take sends the event but records nothing.
    std::thread([this] { emit(app_.app(), "error", "Mic unavailable"); }).join();
    EXPECT_EQ(outcome(), "abandoned");
    EXPECT_EQ(delivered("pill:state").size(), 1u);

    // Metrics off: only the event.
    ::setenv("CORVOLIN_METRICS", "0", 1);
    emit(app_.app(), "applied", "");
    EXPECT_EQ(outcome(), "abandoned");
    EXPECT_EQ(delivered("pill:state").size(), 2u);
}

TEST_F(EventsTest, PayloadsKeepTheirKeyOrder) {
    EXPECT_EQ(to_json(Pill{"error", std::string()}).dump(), R"({"state":"error","detail":null})");
    EXPECT_EQ(to_json(Pill{"polishing", "rewriting"}).dump(), R"({"state":"polishing","detail":"rewriting"})");
    EXPECT_EQ(to_json(DictationResult{"hi there", "Hi there.", false}).dump(),
              R"({"raw":"hi there","polished":"Hi there.","degraded":false})");
}

TEST_F(EventsTest, DictationResultCarriesAllThreeKeys) {
    emit_result(app_.app(), "um hello", "Hello.", true);
    emit_result(app_.app(), "", "", false);
    EXPECT_EQ(delivered("dictation:result"),
              (std::vector<Json>{Json::object({{"raw", "um hello"}, {"polished", "Hello."}, {"degraded", true}}),
                                 Json::object({{"raw", ""}, {"polished", ""}, {"degraded", false}})}));
}

TEST_F(EventsTest, IntentClassifiedCarriesTheVerdict) {
    auto c = voice::Classification::make(voice::Intent::execute, voice::Source::model, "asks to file an issue", 0.85f);
    c.elapsed_ms = 640;
    emit_intent(app_.app(), c);
    EXPECT_EQ(delivered("intent:classified"),
              std::vector<Json>{Json::parse(R"({"intent":"execute","confidence":0.85,"source":"model",
                                                "reason":"asks to file an issue","elapsed_ms":640})")});
}

TEST_F(EventsTest, UnsendablePayloadIsDroppedQuietly) {
    emit(app_.app(), "error", "bad \xff text");  // not valid UTF-8
    EXPECT_TRUE(delivered("pill:state").empty());
    EXPECT_EQ(outcome(), "error");  // the metrics step still ran first
    emit(app_.app(), "idle", "");
    EXPECT_EQ(delivered("pill:state").size(), 1u);
}

}  // namespace events_test
