// The model tier's prompt, message and reply reading, and the tiers of lane
// classification, with injected tiers and against the account service peer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "support/test_support.hpp"
#include "voice/model.hpp"
#include "voice/voice.hpp"

namespace classify_test {

using voice::Classification;
using voice::Intent;
using voice::Source;

TEST(ModelTier, PromptAndUserMessage) {
    EXPECT_EQ(voice::model::system_prompt().size(), 1153u);
    EXPECT_FALSE(voice::model::system_prompt().ends_with("\n"));
    voice::Utterance u;
    u.transcript = "  ship it \n";
    u.app = "Safari";
    u.url = "https://www.github.com/acme";
    u.selection = "  \t";
    EXPECT_EQ(voice::model::user_message(u), "The user is in Safari (github.com).\nThey said:\nship it");
    u.selection = "secret words";
    const std::string with = voice::model::user_message(u);
    EXPECT_EQ(with, "The user is in Safari (github.com).\nThey have text selected in that app.\nThey said:\nship it");
    EXPECT_EQ(with.find("secret"), std::string::npos);
}

TEST(ModelTier, RepliesReadLeniently) {
    struct Case {
        std::string reply;
        std::optional<Intent> lane;
        float confidence;
    };
    const std::vector<Case> cases = {
        {"write 0.95", Intent::write, 0.95f},
        {"Execute", Intent::execute, 0.75f},
        {"execute 95", Intent::execute, 0.75f},
        {"mixed 0.8.", Intent::mixed, 0.75f},
        {"write .9", Intent::write, 0.9f},
        {"memory 1.", Intent::memory, 1.0f},
        {"0 execute 0.9", Intent::execute, 0.0f},
        {"i would rewrite this, execute 0.6", Intent::write, 0.6f},
        {"none", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto v = voice::model::parse_reply(c.reply);
        ASSERT_EQ(v.has_value(), c.lane.has_value()) << c.reply;
        if (!v) continue;
        EXPECT_EQ(v->intent, *c.lane) << c.reply;
        EXPECT_EQ(v->confidence, c.confidence) << c.reply;
        EXPECT_EQ(v->source, Source::model);
        EXPECT_EQ(v->reason, "model classifier");
    }
}

class TiersTest : public ::testing::Test {
protected:
    TiersTest() {
        tiers_.pinned = [this](framework::App&, std::string_view) {
            ++pinned_reads_;
            return pinned_;
        };
        tiers_.heuristic = [this](const voice::Utterance&) { return local_; };
        tiers_.model = [this](framework::App&, const voice::Utterance&) {
            ++model_calls_;
            return model_;
        };
    }
    Classification run(const std::string& transcript, bool allow_model) {
        voice::Utterance u;
        u.transcript = transcript;
        return voice::classify(app_.app(), u, allow_model, tiers_);
    }

    test_support::TempDir dir_{"tiers"};
    test_support::ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    framework::testing::HeadlessApp app_;
    voice::Tiers tiers_;
    std::optional<Intent> pinned_;
    Classification local_;
    std::optional<Classification> model_;
    int pinned_reads_ = 0;
    int model_calls_ = 0;
};

TEST_F(TiersTest, TheTierThatDecides) {
    const auto H = [](Intent i, float c) { return Classification::make(i, Source::heuristic, "h", c); };
    const auto M = Classification::make(Intent::memory, Source::model, "model classifier", 0.8f);
    struct Case {
        std::string name;
        std::optional<Intent> pinned;
        Classification local;
        std::optional<Classification> model;
        bool allow;
        Intent lane;
        Source source;
        float confidence;
        int model_calls;
    };
    const std::vector<Case> cases = {
        {"pinned wins over a sure scorer", Intent::execute, H(Intent::write, 0.99f), M, true, Intent::execute,
         Source::corrected, 1.0f, 0},
        {"model not allowed", {}, H(Intent::execute, 0.1f), M, false, Intent::execute, Source::heuristic, 0.1f, 0},
        {"write at 0.6 stands", {}, H(Intent::write, 0.6f), M, true, Intent::write, Source::heuristic, 0.6f, 0},
        {"any lane at 0.85 stands", {}, H(Intent::mixed, 0.85f), M, true, Intent::mixed, Source::heuristic, 0.85f, 0},
        {"execute at 0.6 asks the model",
         {},
         H(Intent::execute, 0.6f),
         M,
         true,
         Intent::memory,
         Source::model,
         0.8f,
         1},
        {"model fails after execute 0.7",
         {},
         H(Intent::execute, 0.7f),
         std::nullopt,
         true,
         Intent::execute,
         Source::heuristic,
         0.7f,
         1},
        {"model fails after execute 0.6",
         {},
         H(Intent::execute, 0.6f),
         std::nullopt,
         true,
         Intent::execute,
         Source::heuristic,
         0.6f,
         1},
        {"model fails after mixed 0.59",
         {},
         H(Intent::mixed, 0.59f),
         std::nullopt,
         true,
         Intent::write,
         Source::fallback,
         0.99f,
         1},
    };
    for (const auto& c : cases) {
        pinned_ = c.pinned;
        local_ = c.local;
        model_ = c.model;
        model_calls_ = 0;
        const auto v = run("something said", c.allow);
        EXPECT_EQ(v.intent, c.lane) << c.name;
        EXPECT_EQ(v.source, c.source) << c.name;
        EXPECT_EQ(v.confidence, c.confidence) << c.name;
        EXPECT_EQ(model_calls_, c.model_calls) << c.name;
        if (c.source == Source::fallback) {
            EXPECT_EQ(v.reason, "model unavailable \u2014 defaulting to write");
        }
    }
}

TEST_F(TiersTest, BlankTranscriptReadsNothingAndPrintsTheVerdict) {
    diag::Capture cap;
    const auto v = run(" \n\t ", true);
    EXPECT_EQ(v.intent, Intent::write);
    EXPECT_EQ(v.confidence, 0.99f);
    EXPECT_EQ(v.reason, "empty transcript");
    EXPECT_EQ(pinned_reads_, 0);
    ASSERT_EQ(cap.out_lines().size(), 1u);
    EXPECT_EQ(cap.out_lines()[0],
              "[intent] write conf=0.99 via=heuristic in " + std::to_string(v.elapsed_ms) + "ms (empty transcript)");
}

// The model tier against the account service: an answer that comes after 2 s
// is not waited for; the local answer stands, said in one line.
class ModelTierPeerTest : public ::testing::Test {
protected:
    ModelTierPeerTest() {
        EXPECT_TRUE(auth::save(app_.app(), {TOKEN, nlohmann::json{{"id", "u1"}}}));
        service_.require_token(TOKEN);
    }
    ~ModelTierPeerTest() override { workers::wait_all(); }
    static constexpr const char* TOKEN = "tok.lanes-secret-3";

    test_support::TempDir dir_{"model-tier"};
    test_support::ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
    peers::AccountService service_;
    test_support::ScopedEnv base_{"CORVOLIN_SYNC_BASE", service_.base_url()};
};

TEST_F(ModelTierPeerTest, ALateModelKeepsTheLocalAnswer) {
    peers::Reply slow = peers::Reply::json(R"({"polished":"execute 0.9"})");
    slow.delay = std::chrono::milliseconds(2000);
    service_.script("POST", peers::AccountService::POLISH, {slow});
    voice::Utterance u;
    u.transcript = "Give me the open issues";  // mixed at 0.5 locally
    diag::Capture cap;
    const auto started = std::chrono::steady_clock::now();
    const auto v = voice::classify(app_.app(), u, true);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::milliseconds(1900));
    EXPECT_EQ(v.intent, Intent::write);
    EXPECT_EQ(v.source, Source::fallback);
    bool said = false;
    for (const auto& line : cap.out_lines()) {
        if (line.starts_with("[intent] model tier unavailable (classify request failed: ") &&
            line.ends_with(") \u2014 keeping the local answer"))
            said = true;
        EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
    }
    EXPECT_TRUE(said);

    service_.script("POST", peers::AccountService::POLISH, {peers::Reply::json(R"({"polished":"execute 0.9"})")});
    const auto asked = voice::classify(app_.app(), u, true);
    EXPECT_EQ(asked.intent, Intent::execute);
    EXPECT_EQ(asked.source, Source::model);
    const auto sent = service_.requests_to("POST", peers::AccountService::POLISH).back();
    const auto body = nlohmann::json::parse(sent.body);
    EXPECT_EQ(body["system"], voice::model::system_prompt());
    EXPECT_EQ(body["text"], "The user is in an unknown app.\nThey said:\nGive me the open issues");
}

}  // namespace classify_test
