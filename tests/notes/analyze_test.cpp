// The meeting summary against the language-model peer (prompt, retries and
// their lines, the answer's reading), the Gemini key, the address rule for
// the key, and the WAV wrapping of a recording.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "notes/analyze.hpp"
#include "notes/meeting_record.hpp"
#include "peers/llm_peer.hpp"
#include "support/test_support.hpp"

namespace analyze_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using notes::Segment;
using notes::analyze::Summary;
using peers::LlmAnswer;

constexpr const char* KEY = "gm-key-51c9e0";
constexpr const char* MODEL = "gemini-3.6-flash";

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(AnalyzeTest, WavWrapsPcmInA44ByteHeader) {
    auto empty = notes::analyze::wav({});
    ASSERT_TRUE(empty);
    const std::string expected_head(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x00\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    EXPECT_EQ(std::string(empty->begin(), empty->end()), expected_head);

    std::vector<std::uint8_t> second(32000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(i * 7);
    auto one = notes::analyze::wav(second);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 32044u);
    EXPECT_EQ(le32(*one, 4), 32036u);
    EXPECT_EQ(le32(*one, 40), 32000u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), one->begin() + 44));

    // The sizes are 32 bits wide: the longest recording that fits, and one byte more.
    auto largest = notes::analyze::wav_header(notes::analyze::MAX_WAV_PCM_BYTES);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->substr(4, 4), std::string("\xff\xff\xff\xff"));
    auto too_long = notes::analyze::wav_header(notes::analyze::MAX_WAV_PCM_BYTES + 1);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "the recording is too long for a WAV file (4294967260 bytes; at most 4294967259)");
}

TEST(AnalyzeTest, TheGeminiKeyIsTrimmedAndABlankOrMissingOneRefused) {
    const std::string refused = "No GEMINI_API_KEY configured \xE2\x80\x94 add it to .env and restart";
    struct Case {
        std::optional<std::string> value;
        std::string result;
    } cases[] = {
        {std::nullopt, refused}, {" \t\xE2\x80\x83 ", refused}, {"\xff\xfe", refused}, {"\xE2\x80\x83 abc \n", "abc"}};
    for (const auto& c : cases) {
        test_support::ScopedEnv env("GEMINI_API_KEY", c.value);
        auto key = notes::api_key();
        EXPECT_EQ(key ? *key : key.error(), c.result);
    }
}

class SummaryPeerTest : public ::testing::Test {
protected:
    peers::LlmPeer peer_{KEY};
    test_support::ScopedEnv base_{"CORVOLIN_GEMINI_BASE", peer_.base_url()};
    clk::TestClock clock_{clk::TestClock::Mode::auto_advance};
    clk::Use use_{clock_};
    diag::Capture lines_;

    static std::string summary_text(std::string extra = "") {
        return R"({"title":"Plan review","overview":"<@speaker:0> led it.","key_points":["a"],"decisions":[],)"
               R"("action_items":[{"task":"send it","owner":"<@speaker:1001>"},{"task":"book room"}],"participants":[])" +
               extra + "}";
    }
    std::expected<Summary, std::string> run(std::vector<Segment> transcript = {{1000, "Hello.", "en", 0, 0, "You"}},
                                            std::map<std::uint32_t, std::string> names = {}) {
        return notes::analyze::summarize(KEY, transcript, names);
    }
    void TearDown() override {
        for (const auto& line : lines_.all_lines()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
        EXPECT_TRUE(peer_.problems().empty()) << peer_.problems().front();
    }
};

TEST_F(SummaryPeerTest, ThePromptCarriesTheInstructionAndTimedTokenisedLines) {
    peer_.script(MODEL, {LlmAnswer::ok(" \n" + summary_text() + "\n ")});
    auto summary = run({{187400, "Shall we start?", "en", 0, 4, "You"},
                        {4505000, "Yes.", "en", 1001, 1, "Speaker 1"},
                        {0, "Hi", "", 1002, 2, "Speaker 2"},
                        {5, "Me too", "", 7, 7, ""}},
                       {{0, "You"}, {1002, ""}});
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->title, "Plan review");
    EXPECT_EQ(summary->overview, "<@speaker:0> led it.");
    ASSERT_EQ(summary->action_items.size(), 2u);
    EXPECT_EQ(summary->action_items[1].owner, "");

    Json body = Json::parse(peer_.bodies(MODEL).at(0));
    const std::string expected_prompt =
        "Summarize this meeting from its transcript.\n\n"
        "Be truthful about thin material. If the recording is a test, a fragment, or casual talk with no decisions, "
        "say "
        "so plainly and return empty lists \xE2\x80\x94 do NOT invent decisions, owners or action items to fill the "
        "fields. A short honest summary is worth more than a padded one.\n\n"
        "Attribute action items to the speaker who took them on, and leave `owner` empty when nobody did.\n\n"
        "REFERRING TO PEOPLE. Each line is prefixed with a speaker token of the form <@speaker:N>. Whenever you refer "
        "to "
        "someone \xE2\x80\x94 in the overview, a key point, a decision, or an action item owner \xE2\x80\x94 write "
        "their "
        "token EXACTLY as it appears, including the angle brackets. Never write a person's name as plain text, even "
        "when the name is shown beside their token. The tokens are resolved to names when the summary is displayed, so "
        "a name written directly would freeze and go stale the moment anyone is renamed.\n\n"
        "TRANSCRIPT:\n"
        "[3:07] <@speaker:0> (You): Shall we start?\n"
        "[75:05] <@speaker:1001>: Yes.\n"
        "[0:00] <@speaker:1002>: Hi\n"
        "[0:00] <@speaker:7>: Me too";
    ASSERT_EQ(body["contents"].size(), 1u);
    ASSERT_EQ(body["contents"][0].size(), 1u);
    ASSERT_EQ(body["contents"][0]["parts"].size(), 1u);
    EXPECT_EQ(body["contents"][0]["parts"][0], Json({{"text", expected_prompt}}));
    const Json& config = body["generationConfig"];
    EXPECT_EQ(config["responseMimeType"], "application/json");
    EXPECT_EQ(config["temperature"], 0.2);
    EXPECT_EQ(config["maxOutputTokens"], 32768);
    EXPECT_EQ(config["responseSchema"], Json::parse(R"({"type":"object","properties":{
        "title":{"type":"string"},"overview":{"type":"string"},
        "key_points":{"type":"array","items":{"type":"string"}},"decisions":{"type":"array","items":{"type":"string"}},
        "participants":{"type":"array","items":{"type":"string"}},
        "action_items":{"type":"array","items":{"type":"object","properties":{"task":{"type":"string"},
            "owner":{"type":"string"}},"required":["task"]}}},
        "required":["title","overview","key_points","decisions","action_items","participants"]})"));
    EXPECT_EQ(body.size(), 2u);
}

TEST_F(SummaryPeerTest, AnswersAreRetriedOn429And5xxWithTheirLinesAndReadStrictly) {
    peers::LlmAnswer drop;
    drop.drop = true;
    auto status = [](int s) { return LlmAnswer::error(s, "try later"); };
    auto finish = [](std::string reason) {
        auto a = LlmAnswer::ok(summary_text());
        a.finish_reason = std::move(reason);
        return a;
    };
    auto raw = [](std::string body, int s = 200) {
        LlmAnswer a;
        a.status = s;
        a.raw_body = std::move(body);
        return a;
    };
    const std::string retry_503 =
        "[notes] analysis failed (503 Service Unavailable): try later \xE2\x80\x94 retrying in ";
    const std::string retry_429 =
        "[notes] analysis failed (429 Too Many Requests): try later \xE2\x80\x94 retrying in ";
    struct Case {
        const char* name;
        std::vector<LlmAnswer> answers;
        std::string error;  // empty: a summary
        std::vector<std::string> lines;
        std::vector<clk::Duration> sleeps;
    } cases[] = {
        {"503 three times, then the summary",
         {status(503), status(503), status(503), LlmAnswer::ok(summary_text())},
         "",
         {retry_503 + "2s (attempt 1/5)", retry_503 + "4s (attempt 2/5)", retry_503 + "8s (attempt 3/5)"},
         {2s, 4s, 8s}},
        {"429 five times",
         {status(429), status(429), status(429), status(429), status(429)},
         "analysis failed (429 Too Many Requests): try later",
         {retry_429 + "2s (attempt 1/5)", retry_429 + "4s (attempt 2/5)", retry_429 + "8s (attempt 3/5)",
          retry_429 + "16s (attempt 4/5)"},
         {2s, 4s, 8s, 16s}},
        {"400 at once",
         {LlmAnswer::error(400, "bad request body")},
         "analysis failed (400 Bad Request): bad request body",
         {},
         {}},
        {"an error without a message",
         {raw(R"({"error":{}})", 403)},
         "analysis failed (403 Forbidden): no reason given",
         {},
         {}},
        {"no answer at all",
         {drop, drop, drop, drop, drop},
         "analysis request failed: connection error",
         {},
         {2s, 4s, 8s, 16s}},
        {"a body that is not JSON", {raw("<html>busy</html>", 503)}, "unreadable response: ", {}, {}},
        {"stopped early",
         {finish("MAX_TOKENS")},
         "the model stopped early (MAX_TOKENS) \xE2\x80\x94 this block's transcript is incomplete",
         {},
         {}},
        {"no finish reason is a finish", {finish("")}, "", {}, {}},
        {"no content", {raw(R"({"candidates":[{"finishReason":"STOP"}]})")}, "the model returned no content", {}, {}},
        {"an answer that is not JSON",
         {LlmAnswer::ok("{\"title\": \"x\"} trailing")},
         "unparseable analysis JSON: ",
         {},
         {}},
        {"an answer without an overview",
         {LlmAnswer::ok(R"({"title":"x"})")},
         "unparseable summary: missing field `overview`",
         {},
         {}},
        {"an answer without lists", {LlmAnswer::ok(R"({"title":"x","overview":"y"})")}, "", {}, {}},
    };
    for (const auto& c : cases) {
        clk::TestClock clock;
        clk::Use use(clock);
        lines_.clear();
        peer_.script(MODEL, c.answers);
        auto summary = run();
        if (c.error.empty()) {
            EXPECT_TRUE(summary) << c.name << ": " << summary.error();
        } else {
            ASSERT_FALSE(summary) << c.name;
            EXPECT_TRUE(summary.error().starts_with(c.error)) << c.name << ": " << summary.error();
        }
        EXPECT_EQ(lines_.err_lines(), c.lines) << c.name;
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
    }
}

TEST_F(SummaryPeerTest, AnEmptyTranscriptIsSummarisedWithoutARequest) {
    auto summary = run({});
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, (Summary{"Untitled meeting", "Nothing was transcribed.", {}, {}, {}, {}}));
    EXPECT_TRUE(peer_.http().requests().empty());
}

TEST_F(SummaryPeerTest, TheKeyIsNeverSentInTheClearToAnotherMachine) {
    struct Case {
        std::string base;
        bool sent;
    } cases[] = {{"http://example.invalid", false},
                 {"http://127.0.0.1.example.invalid:" + std::to_string(peer_.http().port()), false},
                 {"ftp://127.0.0.1", false},
                 {"http://localhost:" + std::to_string(peer_.http().port()), true},
                 {peer_.base_url() + "/", true}};
    for (const auto& c : cases) {
        test_support::ScopedEnv base("CORVOLIN_GEMINI_BASE", c.base);
        peer_.http().clear_log();
        peer_.script(MODEL, {LlmAnswer::ok(summary_text())});
        auto summary = run();
        EXPECT_EQ(summary.has_value(), c.sent) << c.base;
        EXPECT_EQ(peer_.http().requests().size(), c.sent ? 1u : 0u) << c.base;
        if (!c.sent) {
            EXPECT_EQ(summary.error(), "the Gemini address must be https, or plain http to this machine");
        }
    }
}

}  // namespace analyze_test
