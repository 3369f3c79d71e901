#include "speech/openrouter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "store/metrics.hpp"
#include "base/base64.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "support/test_support.hpp"

namespace openrouter_test {

using peers::AccountService;
using peers::Reply;
using test_support::ScopedEnv;
using Json = nlohmann::json;

constexpr const char* TOKEN = "tok.speech-secret-7";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(OpenrouterText, ModelNameIsTheFirstStringKey) {
    struct Case {
        const char* answer;
        const char* model;
    };
    const Case cases[] = {
        {R"({"model":"  m1  "})", "m1"},
        {R"({"model":"   ","stt_model":"later"})", "unreported by inference proxy"},
        {R"({"selected_model":"sel","stt_model":"stt"})", "sel"},
        {R"({"model":7,"transcription_model":"tm"})", "tm"},
        {R"({"stt_model":"s"})", "s"},
        {R"({})", "unreported by inference proxy"},
        {R"([1])", "unreported by inference proxy"},
    };
    for (const auto& c : cases) EXPECT_EQ(openrouter::stt_model(Json::parse(c.answer)), c.model) << c.answer;
}

TEST(OpenrouterText, DisplayLanguage) {
    EXPECT_EQ(openrouter::display_language(""), "unreported by inference proxy");
    EXPECT_EQ(openrouter::display_language("de"), "German (de)");
    EXPECT_EQ(openrouter::display_language("xx"), "Unknown language (xx)");
    EXPECT_EQ(openrouter::display_language("en-gb"), "Unknown language (en-gb)");
}

TEST(OpenrouterText, WavFileOfSamples) {
    auto empty = openrouter::wav({});
    ASSERT_EQ(empty.size(), 44u);
    const std::uint8_t head[44] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                   ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                                   0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(empty, std::vector<std::uint8_t>(head, head + 44));

    std::vector<float> s = {1.5f, -1.5f, 0.5f};
    auto w = openrouter::wav(s);
    ASSERT_EQ(w.size(), 50u);
    EXPECT_EQ(w[4], 42);  // 36 + 2n
    EXPECT_EQ(w[40], 6);  // 2n
    EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 44, w.end()),
              (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F}));  // 32767, -32767, 16383
}

TEST(OpenrouterText, Base64AndStatusText) {
    EXPECT_EQ(base64::encode(bytes_of("")), "");
    EXPECT_EQ(base64::encode(bytes_of("f")), "Zg==");
    EXPECT_EQ(base64::encode(bytes_of("fo")), "Zm8=");
    EXPECT_EQ(base64::encode(bytes_of("foo")), "Zm9v");
    EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(config::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(config::status_text(502), "502 Bad Gateway");
}

TEST(OpenrouterText, BaseAddressTrimming) {
    struct Case {
        std::optional<std::string> env;
        std::string base;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
        {"  http://127.0.0.1:5000//  ", "http://127.0.0.1:5000"},
        {"   ", std::string(config::DEFAULT_SYNC_BASE)},
        {"///", std::string(config::DEFAULT_SYNC_BASE)},
        {std::nullopt, std::string(config::DEFAULT_SYNC_BASE)},
    };
    for (const auto& c : cases) {
        ScopedEnv env("CORVOLIN_SYNC_BASE", c.env);
        EXPECT_EQ(openrouter::base(), c.base) << c.env.value_or("(unset)");
    }
}

class OpenrouterPeerTest : public ::testing::Test {
protected:
    OpenrouterPeerTest() {
        openrouter::OPUS_OK = false;
        openrouter::clear_vocabulary();
        EXPECT_TRUE(auth::save(app(), {TOKEN, Json{{"id", "u1"}}}));
        service_.require_token(TOKEN);
        metrics::begin(1);
    }
    ~OpenrouterPeerTest() override {
        workers::wait_all();
        for (const auto& line : lines_.all_lines()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
    }
    framework::App& app() { return app_.app(); }
    std::vector<peers::Request> stt_requests() const { return service_.requests_to("POST", AccountService::STT); }
    metrics::Dictation record() {
        std::lock_guard lock(metrics::CURRENT.mutex);
        return metrics::CURRENT.record.value_or(metrics::Dictation{});
    }

    test_support::TempDir dir_{"openrouter"};
    ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    ScopedEnv metrics_{"CORVOLIN_METRICS", "1"};
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
    AccountService service_;
    ScopedEnv base_{"CORVOLIN_SYNC_BASE", service_.base_url() + "/"};
    diag::Capture lines_;
};

TEST_F(OpenrouterPeerTest, TranscriptionBodyIsWavBase64InKeyOrder) {
    openrouter::set_vocabulary({"Kubernetes"});
    std::vector<float> samples = {1.5f, -1.5f, 0.5f};
    auto r = openrouter::stt(app(), samples, {"de", "en"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "hello world");
    auto reqs = stt_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/stt");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body,
              R"({"audio":")" + base64::encode(openrouter::wav(samples)) +
                  R"(","encoding":"wav","languages":["de","en"],"mode":"de","vocabulary":["Kubernetes"]})");
    auto up = AccountService::decode_upload(reqs[0]);
    EXPECT_EQ(up.error, "");
    EXPECT_EQ(up.samples, (std::vector<std::int16_t>{32767, -32767, 16383}));
    EXPECT_TRUE(has_line(lines_.out_lines(), "[stt] biasing with 1 vocabulary term(s)"));

    // After clearing: an empty vocabulary, "auto", no biasing line.
    openrouter::clear_vocabulary();
    lines_.clear();
    ASSERT_TRUE(openrouter::stt(app(), {}, {}));
    reqs = stt_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body, R"({"audio":")" + base64::encode(openrouter::wav({})) +
                                R"(","encoding":"wav","languages":[],"mode":"auto","vocabulary":[]})");
    EXPECT_EQ(AccountService::decode_upload(reqs[1]).bytes.size(), 44u);
    for (const auto& l : lines_.all_lines()) EXPECT_EQ(l.find("biasing"), std::string::npos) << l;
    bool encode_line = false;
    for (const auto& l : lines_.out_lines())
        encode_line |= l.starts_with("[timing] stt encode: ") &&
                       l.ends_with("ms (0.0s audio \xE2\x86\x92 0 KB on the wire, base64 of wav)");
    EXPECT_TRUE(encode_line);
}

TEST_F(OpenrouterPeerTest, HealthTransitionsAndTheirTwoLines) {
    struct Step {
        Reply health;
        bool opus;
        std::vector<std::string> lines;
    };
    const std::string on = "[engine] backend audio encoding: opus (4x smaller uploads)";
    const std::string off = "[engine] backend audio encoding: wav only";
    Reply dropped;
    dropped.drop = true;
    const Step steps[] = {
        {Reply::json(R"({"audio_encodings":["wav","Opus"]})"), false, {}},
        {Reply::json(R"({"audio_encodings":["wav","opus"]})"), true, {on}},
        {Reply::json(R"({"audio_encodings":["wav","opus"]})"), true, {}},
        {dropped, true, {}},
        {Reply::json("<html>busy</html>", 503), true, {}},
        {Reply::json(R"({"audio_encodings":["wav"]})"), false, {off}},
        {Reply::json(R"({"audio_encodings":["opus"]})", 500), true, {on}},
        {Reply::json(R"({"ok":true})"), false, {off}},
        {Reply::json(R"({"audio_encodings":"opus"})"), false, {}},
    };
    int i = 0;
    for (const auto& s : steps) {
        service_.answer("GET", AccountService::HEALTH, s.health);
        lines_.clear();
        openrouter::warm();
        EXPECT_EQ(openrouter::OPUS_OK.load(), s.opus) << "step " << i;
        EXPECT_EQ(lines_.out_lines(), s.lines) << "step " << i;
        ++i;
    }
    auto probes = service_.requests_to("GET", AccountService::HEALTH);
    ASSERT_FALSE(probes.empty());
    EXPECT_FALSE(probes[0].has_header("Authorization"));
}

TEST_F(OpenrouterPeerTest, OpusUploadDecodesAndIsRecorded) {
    service_.accept_encodings({"wav", "opus"});
    openrouter::warm();
    ASSERT_TRUE(openrouter::OPUS_OK);
    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    auto r = openrouter::stt(app(), second, {"en"});
    ASSERT_TRUE(r) << r.error();
    auto reqs = stt_requests();
    ASSERT_EQ(reqs.size(), 1u);
    auto body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["encoding"], "opus");
    auto up = AccountService::decode_upload(reqs[0]);
    EXPECT_EQ(up.error, "");
    EXPECT_EQ(up.packets, 50u);
    EXPECT_LT(up.bytes.size(), openrouter::wav(second).size() / 2);

    auto rec = record();
    ASSERT_EQ(rec.stt_calls.size(), 1u);
    const auto& call = rec.stt_calls[0];
    EXPECT_EQ(call.purpose, "transcription");
    EXPECT_EQ(call.mode, "en");
    EXPECT_EQ(call.bytes, body["audio"].get<std::string>().size());
    EXPECT_EQ(call.encoding, "opus");
    EXPECT_EQ(call.model, "test-stt");
    EXPECT_EQ(call.detected_lang, "en");
    EXPECT_FALSE(rec.opus_encoder_fell_back);
    EXPECT_TRUE(
        has_line(lines_.out_lines(),
                 "[stt] completed: purpose='transcription' mode='en' detected_language='English (American) (en)' "
                 "model='test-stt' low_confidence=false"))
        << testing::PrintToString(lines_.out_lines());
}

TEST_F(OpenrouterPeerTest, EmptyTakeWithOpusFallsBackToWav) {
    service_.accept_encodings({"opus"});
    openrouter::warm();
    ASSERT_TRUE(openrouter::stt(app(), {}, {}));
    EXPECT_TRUE(has_line(lines_.err_lines(), "[opus] encoder fell back to WAV for this dictation"));
    EXPECT_TRUE(record().opus_encoder_fell_back);
    auto up = AccountService::decode_upload(stt_requests().at(0));
    EXPECT_EQ(up.encoding, "wav");
    EXPECT_EQ(up.bytes.size(), 44u);
    EXPECT_EQ(record().stt_calls.at(0).encoding, "wav");
}

TEST_F(OpenrouterPeerTest, TranscriptAnswerIsTrimmedAndLenient) {
    struct Case {
        std::string answer;
        openrouter::SttResponse want;
    };
    const Case cases[] = {
        {R"({"text":"  word  ","detected_lang":"  EN ","low_confidence":"yes"})", {"word", "en", false}},
        {R"({"detected_lang":"de","low_confidence":true})", {"", "de", true}},
        {R"({"text":5})", {"", "", false}},
    };
    for (const auto& c : cases) {
        service_.script("POST", AccountService::STT, {Reply::json(c.answer)});
        auto r = openrouter::stt(app(), std::vector<float>(10, 0.1f), {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, c.want.text) << c.answer;
        EXPECT_EQ(r->detected_lang, c.want.detected_lang) << c.answer;
        EXPECT_EQ(r->low_confidence, c.want.low_confidence) << c.answer;
    }
}

TEST_F(OpenrouterPeerTest, StatusAndErrorTexts) {
    std::vector<float> s(5, 0.2f);
    struct Case {
        const char* call;
        Reply reply;
        std::string error;  // exact, or a prefix when it ends in "…"
        config::ErrorKind kind;
        long status = 0;
    };
    using K = config::ErrorKind;
    const Case cases[] = {
        {"stt", Reply::json(R"({"error": "boom"})", 500), R"(stt HTTP 500 Internal Server Error: {"error":"boom"})",
         K::http_status, 500},
        {"stt", Reply::json("<html>bad gateway</html>", 502), "error decoding response body: …", K::unreadable_body},

        {"polish", Reply::json(R"({"detail":"x"})", 429), R"(polish HTTP 429 Too Many Requests: {"detail":"x"})",
         K::http_status, 429},
        {"polish", Reply::json("not json", 200), "error decoding response body: …", K::unreadable_body},
        {"polish", Reply::json(R"({"polished":"   ","model":"m"})"), "polish returned empty", K::text_only},
        {"classify", Reply::json(R"({"detail":"x"})", 503), "classify HTTP 503 Service Unavailable", K::http_status,
         503},
        {"classify", Reply::json("<p>", 503), "error decoding response body: …", K::unreadable_body},
    };
    for (const auto& c : cases) {
        std::string path = std::string(c.call) == "stt" ? AccountService::STT : AccountService::POLISH;
        service_.script("POST", path, {c.reply});
        SCOPED_TRACE(c.error);
        config::Error failure;
        if (std::string(c.call) == "stt") {
            auto r = openrouter::stt(app(), s, {});
            ASSERT_FALSE(r);
            failure = r.error();
        } else if (std::string(c.call) == "polish") {
            auto r = openrouter::polish(app(), "hello", "sys");
            ASSERT_FALSE(r);
            failure = r.error();
        } else {
            auto r = openrouter::classify_intent(app(), "sys", "hello", std::chrono::seconds(2));
            ASSERT_FALSE(r);
            failure = r.error();
        }
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.status, c.status);
        const std::string& error = failure.text;
        if (c.error.ends_with("…"))
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
        else
            EXPECT_EQ(error, c.error);
    }

    // Nothing listening: the request cannot be sent.
    {
        ScopedEnv closed("CORVOLIN_SYNC_BASE", "http://127.0.0.1:1");
        const std::string refused = "error sending request for url (http://127.0.0.1:1/";
        EXPECT_TRUE(
            openrouter::stt(app(), s, {}).error().text.starts_with("stt request failed: " + refused + "v1/stt): "));
        EXPECT_TRUE(openrouter::polish(app(), "x", "y")
                        .error()
                        .text.starts_with("polish request failed: " + refused + "v1/polish): "));
        EXPECT_TRUE(openrouter::classify_intent(app(), "y", "x", std::chrono::seconds(1))
                        .error()
                        .text.starts_with("classify request failed: " + refused + "v1/polish): "));
    }

    // A blank polish answer is a valid classification.
    service_.script("POST", AccountService::POLISH, {Reply::json(R"({"polished":"   "})")});
    auto empty = openrouter::classify_intent(app(), "sys", "hi", std::chrono::seconds(2));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "");

    // The caller's time-out applies to classification.
    Reply slow = Reply::json(R"({"polished":"write"})");
    slow.delay = std::chrono::milliseconds(1500);
    service_.script("POST", AccountService::POLISH, {slow});
    auto late = openrouter::classify_intent(app(), "sys", "hi", std::chrono::milliseconds(200));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().text.starts_with("classify request failed: ")) << late.error();
    EXPECT_NE(late.error().text.find("timed out"), std::string::npos) << late.error();
    EXPECT_EQ(late.error().kind, config::ErrorKind::timed_out);
}

TEST_F(OpenrouterPeerTest, SignedOutSendsNothing) {
    ASSERT_TRUE(auth::clear(app()));
    service_.http().clear_log();
    EXPECT_EQ(openrouter::stt(app(), std::vector<float>(3), {}).error().text, "not signed in");
    EXPECT_EQ(openrouter::stt(app(), std::vector<float>(3), {}).error().kind, config::ErrorKind::signed_out);
    EXPECT_EQ(openrouter::polish(app(), "text", "sys").error().text, "not signed in");
    EXPECT_EQ(openrouter::classify_intent(app(), "sys", "text", std::chrono::seconds(1)).error().text, "not signed in");
    // A blank text needs neither a session nor the service.
    auto blank = openrouter::polish(app(), " \n\t ", "sys");
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, "");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(OpenrouterPeerTest, PolishBodyLogAndMetrics) {
    auto r = openrouter::polish(app(), " hi there ", "system");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Hello world.");
    auto reqs = service_.requests_to("POST", AccountService::POLISH);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"system":"system","text":" hi there "})");
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + TOKEN);
    bool timing = false;
    for (const auto& l : lines_.out_lines())
        timing |=
            l.starts_with("[timing] polish round-trip: ") && l.ends_with("ms (system prompt 6 chars, text 10 chars)");
    EXPECT_TRUE(timing);
    EXPECT_TRUE(has_line(lines_.out_lines(), "[polish] completed: model='test-llm'"));
    EXPECT_EQ(record().polish_system_chars, 6u);
}

TEST_F(OpenrouterPeerTest, CallsReuseOneConnection) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(openrouter::polish(app(), "again", "sys"));
    openrouter::warm();
    EXPECT_EQ(service_.http().connections(), 1u);
}

TEST_F(OpenrouterPeerTest, TokenNeverGoesOverPlainHttpToAnotherHost) {
    ScopedEnv remote("CORVOLIN_SYNC_BASE", "http://speech.example.invalid");
    auto r = openrouter::stt(app(), std::vector<float>(3), {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("stt request failed: ")) << r.error();
    EXPECT_NE(r.error().text.find("refusing to send credentials over plain http"), std::string::npos) << r.error();
    auto p = openrouter::polish(app(), "x", "y");
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().text.find("refusing to send credentials over plain http"), std::string::npos) << p.error();
}

}  // namespace openrouter_test
