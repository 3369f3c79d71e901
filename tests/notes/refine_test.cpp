// Batch re-transcription against the batch speech peer: the upload of real
// speech, the job and its retries, the polls and their budget, the grouping
// of tokens into pieces, and the clean-up after every outcome.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "notes/refine.hpp"
#include "peers/batch_speech_peer.hpp"
#include "support/test_support.hpp"

namespace refine_test {

using namespace std::chrono_literals;
using notes::refine::RawSegment;
using Json = nlohmann::json;

constexpr const char* KEY = "sk-soniox-test-7f3a";

class RefinePeerTest : public ::testing::Test {
protected:
    peers::BatchSpeechPeer peer_{KEY};
    test_support::ScopedEnv base_{"CORVOLIN_SONIOX_API_BASE", peer_.base_url()};
    clk::TestClock clock_{clk::TestClock::Mode::auto_advance};
    clk::Use use_{clock_};
    diag::Capture lines_;
    std::vector<std::string> steps_;

    std::expected<std::vector<RawSegment>, std::string> run(const std::vector<std::uint8_t>& pcm,
                                                            const std::vector<std::string>& terms = {}) {
        return notes::refine::transcribe(KEY, pcm, terms, [this](std::string_view step) { steps_.emplace_back(step); });
    }
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto& r : peer_.http().requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::vector<clk::Duration> sleeps() const { return clock_.sleeps(); }
};

TEST_F(RefinePeerTest, RealSpeechIsUploadedInPlaceTranscribedAndCleanedUp) {
    const auto pcm = peers::speech_pcm("Good morning everyone, let us review the quarterly plan.", "en");
    ASSERT_GT(pcm.size(), 32000u);
    peer_.expect_recordings({pcm});
    peer_.set_statuses({"queued", "processing", "completed"});
    peer_.set_tokens({R"([{"text":"Good","speaker":"1","language":"en","start_ms":100,"end_ms":400},
                         {"text":" morning","speaker":"1","start_ms":420,"end_ms":900}])"});
    std::vector<std::string> terms;
    for (int i = 0; i < 101; ++i) terms.push_back("term" + std::to_string(i));

    auto pieces = run(pcm, terms);

    ASSERT_TRUE(pieces) << pieces.error();
    EXPECT_EQ(*pieces, (std::vector<RawSegment>{{"Good morning", "en", "1", 100}}));
    EXPECT_TRUE(peer_.problems().empty()) << peer_.problems().front();
    ASSERT_EQ(peer_.uploads().size(), 1u);
    EXPECT_EQ(steps_, (std::vector<std::string>{"uploading", "transcribing", "fetching"}));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"POST /v1/files", "POST /v1/transcriptions", "GET /v1/transcriptions/job-0",
                                        "GET /v1/transcriptions/job-0", "GET /v1/transcriptions/job-0",
                                        "GET /v1/transcriptions/job-0/transcript", "DELETE /v1/transcriptions/job-0",
                                        "DELETE /v1/files/file-1"}));
    EXPECT_EQ(sleeps(), (std::vector<clk::Duration>{2s, 2s, 2s}));
    EXPECT_TRUE(peer_.files().empty());
    EXPECT_TRUE(peer_.jobs().empty());

    Json body = Json::parse(peer_.job_bodies().at(0));
    ASSERT_EQ(body["context"]["terms"].size(), 100u);
    EXPECT_EQ(body["context"]["terms"][99], "term99");
    body.erase("context");
    EXPECT_EQ(body, Json::parse(R"({"client_reference_id":"corvolin-refine","enable_language_identification":true,
        "enable_speaker_diarization":true,"file_id":"file-1","model":"stt-async-v5"})"));
    // The job body is written with its keys in byte order.
    const std::string sent = peer_.http().requests_to("POST", "/v1/transcriptions").at(0).body;
    EXPECT_LT(sent.find("\"client_reference_id\""), sent.find("\"context\""));
    EXPECT_LT(sent.find("\"file_id\""), sent.find("\"model\""));
}

TEST_F(RefinePeerTest, AnEmptyRecordingUploadsTheHeaderAloneAndNoTermsSendNoContext) {
    auto pieces = run({});
    ASSERT_TRUE(pieces) << pieces.error();
    EXPECT_TRUE(pieces->empty());
    EXPECT_TRUE(peer_.problems().empty());
    EXPECT_EQ(peer_.uploads(), std::vector<std::vector<std::uint8_t>>{{}});
    EXPECT_FALSE(Json::parse(peer_.job_bodies().at(0)).contains("context"));
}

TEST(RefineTest, TheWaitingBudgetIsTwiceTheLengthWithin180And3600Seconds) {
    struct Case {
        std::uint64_t bytes, seconds;
    } cases[] = {{0, 180}, {30 * 32000, 180}, {100 * 32000 + 31999, 200}, {45 * 60 * 32000ull, 3600}};
    for (const auto& c : cases) EXPECT_EQ(notes::refine::budget_seconds(c.bytes), c.seconds) << c.bytes;
}

TEST_F(RefinePeerTest, TokensAreGroupedIntoPiecesOfOneSpeakersRun) {
    const std::string long319(319, 'a'), long318(318, 'b');
    struct Case {
        const char* name;
        std::string tokens;
        std::vector<RawSegment> pieces;
    } cases[] = {
        {"a gap of 1500 ms keeps the piece",
         R"([{"text":"one","speaker":1,"start_ms":0,"end_ms":500},{"text":" two","speaker":1,"start_ms":2000,"end_ms":2100}])",
         {{"one two", "", "1", 0}}},
        {"a gap of 1501 ms starts a new piece",
         R"([{"text":"one","speaker":1,"start_ms":0,"end_ms":500},{"text":"two","speaker":1,"start_ms":2001,"end_ms":2100}])",
         {{"one", "", "1", 0}, {"two", "", "1", 2001}}},
        {"the token reaching 320 characters is appended, the next starts a piece",
         R"([{"text":")" + long319 +
             R"(","speaker":"A","start_ms":0},{"text":"x","speaker":"A","start_ms":0},)"
             R"({"text":"y","speaker":"A","start_ms":0}])",
         {{long319 + "x", "", "A", 0}, {"y", "", "A", 0}}},
        {"a piece of 319 characters still grows",
         R"([{"text":")" + long318 +
             R"(","speaker":"A","start_ms":0},{"text":"x","speaker":"A","start_ms":0},)"
             R"({"text":"y","speaker":"A","start_ms":0}])",
         {{long318 + "xy", "", "A", 0}}},
        {"speaker 2 as a number and as text is one speaker",
         R"([{"text":"Hi","speaker":2,"start_ms":10,"end_ms":20},{"text":" there","speaker":"2","start_ms":30}])",
         {{"Hi there", "", "2", 10}}},
        {"a change of speaker starts a piece; none and none are equal",
         R"([{"text":"a","start_ms":5},{"text":"b","start_ms":6},{"text":"c","speaker":"1","start_ms":7}])",
         {{"ab", "", "", 5}, {"c", "", "1", 7}}},
        {"tokens without times start and end at the previous end",
         R"([{"text":"a","speaker":1,"start_ms":100,"end_ms":300},{"text":"b","speaker":1},)"
         R"({"text":"c","speaker":1,"start_ms":1800,"end_ms":1900}])",
         {{"abc", "", "1", 100}}},
        {"the other time keys and a start before the last end",
         R"([{"text":"a","start_time_ms":5000,"end_time_ms":9000},{"text":"b","start":"7","end":-1},)"
         R"({"text":"c","start":8000,"end":8100}])",
         {{"abc", "", "", 5000}}},
        {"markers, translations and empty texts are skipped; blank pieces dropped",
         R"([{"text":"<end>","speaker":1},{"text":"<fin>"},{"text":"hola","translation_status":"translation"},)"
         R"({"text":""},{"speaker":3},{"text":"  ","speaker":4,"start_ms":0},{"text":"ok","speaker":5,"start_ms":1}])",
         {{"ok", "", "5", 1}}},
        {"the language of the last word that carried one",
         R"([{"text":"Bonjour","language":"fr","speaker":1},{"text":" hello","language":"en","speaker":1},)"
         R"({"text":" !","speaker":1,"language":""}])",
         {{"Bonjour hello !", "en", "1", 0}}},
        {"a negative or fractional speaker is none",
         R"([{"text":"a","speaker":-1},{"text":"b","speaker":1.5}])",
         {{"ab", "", "", 0}}},
    };
    for (const auto& c : cases) {
        peer_.set_tokens({c.tokens});
        auto pieces = run({});
        ASSERT_TRUE(pieces) << c.name << ": " << pieces.error();
        EXPECT_EQ(*pieces, c.pieces) << c.name;
    }
}

TEST_F(RefinePeerTest, JobCreationRetriesOnlySendFailures429And5xxWithWaitsOf2And4And8Seconds) {
    peers::Reply drop;
    drop.drop = true;
    auto fail = [](int status) { return peers::Reply::json(R"({"error_message":"busy","message":"other"})", status); };
    struct Case {
        const char* name;
        std::vector<peers::Reply> replies;
        std::string error;  // empty: success
        std::vector<clk::Duration> sleeps;
    } cases[] = {
        {"503 three times, then accepted", {fail(503), fail(503), fail(503)}, "", {2s, 4s, 8s, 2s}},
        {"429 four times",
         {fail(429), fail(429), fail(429), fail(429)},
         "could not start transcription (429 Too Many Requests): busy",
         {2s, 4s, 8s}},
        {"400 at once",
         {peers::Reply::json(R"({"message":"bad model"})", 400)},
         "could not start transcription (400 Bad Request): bad model",
         {}},
        {"a reason that is not text",
         {peers::Reply::json(R"({"error_message":7})", 422)},
         "could not start transcription (422 Unprocessable Entity): no reason given",
         {}},
        {"not JSON", {peers::Reply::json("<html>", 502)}, "unreadable response: ", {}},
        {"accepted without an id",
         {peers::Reply::json(R"({"status":"queued"})", 201)},
         "the API accepted the job but returned no id",
         {}},
        {"never reached",
         {drop, drop, drop, drop},
         "could not reach the transcription API: error sending request for url",
         {2s, 4s, 8s}},
    };
    for (const auto& c : cases) {
        clk::TestClock clock;
        clk::Use use(clock);
        peer_.http().clear_log();
        peer_.http().script("POST", "/v1/transcriptions", c.replies);
        auto pieces = run({});
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(pieces) << c.name << ": " << pieces.error();
        } else {
            ASSERT_FALSE(pieces) << c.name;
            EXPECT_TRUE(pieces.error().starts_with(c.error)) << c.name << ": " << pieces.error();
            // A job never created: only the file is deleted.
            auto all = calls();
            EXPECT_EQ(all.back(), "DELETE /v1/files/file-" + std::to_string(peer_.uploads().size())) << c.name;
            EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& s) { return s.starts_with("DELETE"); }), 1)
                << c.name;
        }
        EXPECT_TRUE(peer_.files().empty()) << c.name;
        EXPECT_TRUE(peer_.jobs().empty()) << c.name;
    }
}

TEST_F(RefinePeerTest, FailuresOfUploadPollAndFetchEndTheCallAndLeaveNothingBehind) {
    peers::Reply drop;
    drop.drop = true;
    std::vector<peers::Reply> drops21(21, drop), drops20(20, drop);
    struct Case {
        const char* name;
        const char* method;
        const char* pattern;
        std::vector<peers::Reply> replies;
        std::vector<std::string> statuses;
        std::string error;  // empty: success
    } cases[] = {
        {"upload refused",
         "POST",
         "/v1/files",
         {peers::Reply::json(R"({"message":"too big"})", 413)},
         {},
         "upload failed (413 Payload Too Large): too big"},
        {"upload not JSON",
         "POST",
         "/v1/files",
         {peers::Reply::json("nope", 200)},
         {},
         "upload returned an unreadable body: "},
        {"upload without an id",
         "POST",
         "/v1/files",
         {peers::Reply::json("{}", 200)},
         {},
         "upload returned no file id"},
        {"upload never sent", "POST", "/v1/files", {drop}, {}, "upload failed: error sending request for url"},
        {"the recogniser fails",
         "GET",
         "/v1/none",
         {},
         {"processing", "error"},
         "the recogniser reported an error: audio could not be decoded"},
        {"a status that is not JSON",
         "GET",
         "/v1/transcriptions/{id}",
         {peers::Reply::json("<p>", 200)},
         {},
         "unreadable status: "},
        {"20 lost polls in a row are borne", "GET", "/v1/transcriptions/{id}", drops20, {}, ""},
        {"21 lost polls in a row end it",
         "GET",
         "/v1/transcriptions/{id}",
         drops21,
         {},
         "lost contact while transcribing: error sending request for url"},
        {"a poll answered with an error status is only a poll",
         "GET",
         "/v1/transcriptions/{id}",
         {peers::Reply::json(R"({"status":"completed"})", 500)},
         {},
         ""},
        {"the transcript refused",
         "GET",
         "/v1/transcriptions/{id}/transcript",
         {peers::Reply::json(R"({"error_message":"gone"})", 404)},
         {},
         "could not fetch the transcript (404 Not Found): gone"},
        {"the transcript not JSON",
         "GET",
         "/v1/transcriptions/{id}/transcript",
         {peers::Reply::json("x", 200)},
         {},
         "unreadable transcript: "},
        {"the transcript never fetched",
         "GET",
         "/v1/transcriptions/{id}/transcript",
         {drop},
         {},
         "could not fetch the transcript: error sending request for url"},
        {"a transcript without tokens is empty",
         "GET",
         "/v1/transcriptions/{id}/transcript",
         {peers::Reply::json(R"({"tokens":{}})", 200)},
         {},
         ""},
    };
    for (const auto& c : cases) {
        peer_.set_statuses(c.statuses.empty() ? std::vector<std::string>{"completed"} : c.statuses);
        peer_.http().script(c.method, c.pattern, c.replies);
        auto pieces = run({});
        if (c.error.empty()) {
            EXPECT_TRUE(pieces) << c.name << ": " << pieces.error();
        } else {
            ASSERT_FALSE(pieces) << c.name;
            EXPECT_TRUE(pieces.error().starts_with(c.error)) << c.name << ": " << pieces.error();
        }
        EXPECT_TRUE(peer_.files().empty()) << c.name;
        EXPECT_TRUE(peer_.jobs().empty()) << c.name;
    }
    for (const auto& line : lines_.all_lines()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

TEST_F(RefinePeerTest, ARecordingThatNeverFinishesStopsAtItsBudgetAndIsCleanedUp) {
    peer_.set_statuses({"processing"});
    auto pieces = run(std::vector<std::uint8_t>(30 * 32000, 0));
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error(), "transcription did not finish within 180s");
    EXPECT_EQ(sleeps(), std::vector<clk::Duration>(90, 2s));
    EXPECT_TRUE(peer_.files().empty());
    EXPECT_TRUE(peer_.jobs().empty());
}

TEST_F(RefinePeerTest, AFailedCleanUpOnlyPrintsItsLine) {
    peers::Reply drop;
    drop.drop = true;
    peer_.http().script("DELETE", "/v1/files/{id}", {drop});
    auto pieces = run({});
    ASSERT_TRUE(pieces) << pieces.error();
    auto err = lines_.err_lines();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err[0].starts_with("[notes] could not clean up /v1/files/file-1: error sending request for url"))
        << err[0];
}

}  // namespace refine_test
