#include "dictation/stream.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "speech/openrouter.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "peers/speech_peer.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace stream_test {

using peers::AccountService;
using peers::Reply;
using peers::SpeechPeer;
using peers::WsMessage;
using test_support::ScopedEnv;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* BEARER = "tok.stream-bearer-3";
constexpr const char* STREAM_TOKEN = "st+ream/tok=9&x";

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

WsMessage piece(const std::string& type, const std::string& text, const char* key = "text") {
    return WsMessage::text(Json{{"message_type", type}, {key, text}}.dump());
}

// ---- pure parts ----

TEST(StreamText, AddressCarriesEncodedTermsAndTheFirstLanguage) {
    stream::StreamToken t{"a+b&c=d", "scribe v2", "wss://rt.example/v1/ws"};
    EXPECT_EQ(stream::ws_address(t, std::nullopt, {}),
              "wss://rt.example/v1/ws?model_id=scribe%20v2&token=a%2Bb%26c%3Dd&audio_format=pcm_16000");
    EXPECT_EQ(stream::ws_address(t, "de", {"A++"}),
              "wss://rt.example/v1/ws?model_id=scribe%20v2&token=a%2Bb%26c%3Dd&audio_format=pcm_16000"
              "&language_code=de&keyterms=%5B%22A%2B%2B%22%5D");
}

TEST(StreamText, MessagesCarryPcm16InKeyOrder) {
    std::vector<float> block = {1.5f, -1.5f, 0.5f};
    EXPECT_EQ(stream::audio_message(block),
              R"({"audio_base_64":"/38BgP8/","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})");
    EXPECT_EQ(stream::audio_message({}),
              R"({"audio_base_64":"","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})");
    EXPECT_EQ(stream::end_of_audio_message(),
              R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk","sample_rate":16000})");
}

TEST(StreamText, AbsorbCollectsFinalPiecesAndSaysWhenToStop) {
    struct Step {
        std::string message;
        bool ends;
        std::string transcript;
        std::vector<std::string> err;
    };
    const Step steps[] = {
        {R"({"message_type":"partial_transcript","text":"hel"})", false, "", {}},
        {R"({"message_type":"final_transcript","text":"Hello"})", false, "Hello", {}},
        {R"({"message_type":"final_transcript","text":"  there  "})", false, "Hello there", {}},
        {R"({"message_type":"final_transcript","text":"   "})", false, "Hello there", {}},
        {R"({"message_type":"final_transcript_with_timestamps","transcript":"you"})", false, "Hello there you", {}},
        {R"({"message_type":"final_transcript","text":7,"transcript":"all"})", false, "Hello there you all", {}},
        {"not json at all", false, "Hello there you all", {}},
        {R"({"message_type":"auth_error","error":"bad token"})",
         true,
         "Hello there you all",
         {"[stream] auth_error: bad token"}},
        {R"({"message_type":"quota_exceeded","error":"limit","text":"x"})",
         true,
         "Hello there you all",
         {"[stream] quota_exceeded: limit"}},
        {R"({"message_type":"input_error","error":"odd"})",
         false,
         "Hello there you all",
         {"[stream] input_error: odd"}},
        {R"({"message_type":"committed_transcript","text":""})", true, "Hello there you all", {}},
        {R"({"message_type":"committed_transcript_with_timestamps","text":"end"})",
         true,
         "Hello there you all end",
         {}},
        {R"({"message_type":"committed_transcript_x"})", true, "Hello there you all end", {}},
    };
    stream::Transcript t;
    for (const auto& s : steps) {
        diag::Capture lines;
        EXPECT_EQ(stream::absorb(s.message, t), s.ends) << s.message;
        EXPECT_EQ(t.text, s.transcript) << s.message;
        EXPECT_EQ(lines.err_lines(), s.err) << s.message;
    }
}

// ---- against the peers ----

class StreamPeerTest : public ::testing::Test {
protected:
    StreamPeerTest() {
        EXPECT_TRUE(auth::save(app(), {BEARER, Json{{"id", "u1"}}}));
        service_.require_token(BEARER);
        service_.issue_stream_token(STREAM_TOKEN, "model-1", speech_.url());
    }
    ~StreamPeerTest() override {
        speech_.stop();
        for (const auto& line : lines_.all_lines()) {
            EXPECT_EQ(line.find(BEARER), std::string::npos) << line;
            EXPECT_EQ(line.find("st+ream"), std::string::npos) << line;
            EXPECT_EQ(line.find("st%2Bream"), std::string::npos) << line;
        }
    }
    framework::App& app() { return app_.app(); }

    stream::Session open(std::vector<std::string> langs = {}, std::vector<std::string> terms = {}) {
        auto s = stream::Session::open(app(), std::move(langs), std::move(terms));
        EXPECT_TRUE(s) << s.error();
        return std::move(*s);
    }
    // Waits (real time, bounded) until the session's task has ended.
    static bool wait_done(const stream::Session& s, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!s.state()->done.load()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    static bool wait_live(const stream::Session& s, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!s.state()->live.load()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Waits (real time, bounded) until the session collected `text`.
    static bool wait_transcript(const stream::Session& s, const std::string& text,
                                std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(s.state()->transcript.mutex);
                if (s.state()->transcript.text == text) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Runs finish on its own thread (it sleeps on a manual test clock).
    static std::future<std::optional<std::string>> finish_async(stream::Session s) {
        return std::async(std::launch::async,
                          [s = std::move(s)]() mutable { return stream::Session::finish(std::move(s)); });
    }

    test_support::TempDir dir_{"stream"};
    ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    test_support::FakeKeyring keyring_;
    framework::testing::HeadlessApp app_;
    AccountService service_;
    ScopedEnv base_{"CORVOLIN_SYNC_BASE", service_.base_url()};
    SpeechPeer speech_;
    diag::Capture lines_;
};

TEST_F(StreamPeerTest, WholeSessionQueryMessagesAndCommit) {
    speech_.on_commit({piece("partial_transcript", "hel"), piece("committed_transcript", "hello there")});
    std::vector<std::string> terms;
    for (int i = 0; i < 150; ++i) terms.push_back("term" + std::to_string(i));
    auto s = open({"de", "en"}, terms);
    // Pushed while the token is still being fetched: sent in order once live.
    std::vector<std::vector<float>> blocks = {{0.5f, -0.5f}, {}, {1.5f}};
    for (const auto& b : blocks) s.push(b);
    ASSERT_TRUE(speech_.wait_for_messages(3, 10s));
    auto text = stream::Session::finish(std::move(s));
    EXPECT_EQ(text, "hello there");

    auto hs = speech_.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].path, "/v1/speech-to-text/realtime");
    EXPECT_TRUE(
        hs[0].query.starts_with("model_id=model-1&token=st%2Bream%2Ftok%3D9%26x&audio_format=pcm_16000"
                                "&language_code=de&keyterms=%5B%22term0%22%2C%22term1%22"))
        << hs[0].query;
    EXPECT_EQ(hs[0].query_param("token"), STREAM_TOKEN);
    auto sent_terms = Json::parse(hs[0].query_param("keyterms"));
    ASSERT_EQ(sent_terms.size(), 100u);
    EXPECT_EQ(sent_terms.back(), "term99");

    auto got = speech_.received();
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(got[i], stream::audio_message(blocks[i]));
    EXPECT_EQ(got[3], stream::end_of_audio_message());
    EXPECT_TRUE(speech_.wait_for_closes(1, 10s));

    auto out = lines_.out_lines();
    EXPECT_TRUE(has_line(out, "[stream] session live"));
    bool finished = false;
    for (const auto& l : out)
        finished |= l.starts_with("[stream] finished in ") && l.ends_with("ms after key-up, 11 chars");
    EXPECT_TRUE(finished);
    auto tok = service_.requests_to("POST", AccountService::STREAM_TOKEN);
    ASSERT_EQ(tok.size(), 1u);
    EXPECT_EQ(tok[0].header("Authorization"), std::string("Bearer ") + BEARER);
}

TEST_F(StreamPeerTest, PartialOnlyRepliesDrainFor2500msThenGiveNothing) {
    speech_.on_commit({piece("partial_transcript", "almost")});
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    auto s = open();
    s.push(std::vector<float>{0.1f});
    ASSERT_TRUE(speech_.wait_for_messages(1, 10s));
    auto start = clock.now();
    auto result = finish_async(std::move(s));
    ASSERT_TRUE(speech_.wait_for_messages(2, 10s));  // end of audio sent: the drain runs
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    clock.advance(2400ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    EXPECT_EQ(speech_.closes(), 0u);  // still draining at 2.4 s
    clock.advance(150ms);
    ASSERT_TRUE(speech_.wait_for_closes(1, 10s));
    while (result.wait_for(1ms) != std::future_status::ready) clock.advance(10ms);
    EXPECT_EQ(result.get(), std::nullopt);
    auto waited = clock.now() - start;
    EXPECT_GE(waited, 2550ms);
    EXPECT_LT(waited, 3000ms);
    bool zero = false;
    for (const auto& l : lines_.out_lines()) zero |= l.starts_with("[stream] finished in ") && l.ends_with(" 0 chars");
    EXPECT_TRUE(zero);
}

TEST_F(StreamPeerTest, DrainEndsAtOnceOnCommitOrFinalError) {
    struct Case {
        std::vector<WsMessage> replies;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{piece("final_transcript", "one"), piece("committed_transcript", "")}, "one"},
        {{WsMessage::text("{not json"), WsMessage::bytes("\x01\x02"), piece("final_transcript", "kept"),
          WsMessage::text(R"({"message_type":"quota_exceeded","error":"no minutes left"})")},
         "kept"},
        {{WsMessage::text(R"({"message_type":"auth_error","error":"expired"})")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SpeechPeer peer;
        peer.on_commit(c.replies);
        service_.issue_stream_token(STREAM_TOKEN, "model-1", peer.url());
        clk::TestClock clock(clk::TestClock::Mode::manual);
        clk::Use use(clock);
        auto s = open();
        ASSERT_TRUE(wait_live(s));
        auto result = finish_async(std::move(s));
        // No time passes on the program clock, yet the session closes.
        ASSERT_TRUE(peer.wait_for_closes(1, 10s));
        while (result.wait_for(1ms) != std::future_status::ready) clock.advance(10ms);
        EXPECT_EQ(result.get(), c.text);
    }
    EXPECT_TRUE(has_line(lines_.err_lines(), "[stream] quota_exceeded: no minutes left"));
    EXPECT_TRUE(has_line(lines_.err_lines(), "[stream] auth_error: expired"));
}

TEST_F(StreamPeerTest, AuthErrorWhileTheKeyIsHeldDoesNotStopStreaming) {
    speech_.on_message([](const std::string&, std::size_t index) {
        std::vector<WsMessage> r;
        if (index == 0) r.push_back(WsMessage::text(R"({"message_type":"auth_error","error":"token expiring"})"));
        if (index == 1) r.push_back(piece("final_transcript", "first"));
        return r;
    });
    speech_.on_commit({piece("committed_transcript", "second")});
    auto s = open();
    s.push(std::vector<float>{0.2f});
    ASSERT_TRUE(speech_.wait_for_messages(1, 10s));
    s.push(std::vector<float>{0.3f});
    ASSERT_TRUE(speech_.wait_for_messages(2, 10s));
    s.push(std::vector<float>{0.4f});
    ASSERT_TRUE(speech_.wait_for_messages(3, 10s));
    // The error came before "first" on the same socket: it was taken while streaming.
    ASSERT_TRUE(wait_transcript(s, "first"));
    EXPECT_EQ(stream::Session::finish(std::move(s)), "first second") << testing::PrintToString(lines_.all_lines());
    EXPECT_EQ(speech_.received().size(), 4u);
    EXPECT_TRUE(has_line(lines_.err_lines(), "[stream] auth_error: token expiring"));
}

TEST_F(StreamPeerTest, KeyUpWhileConnectingAnswersAtOnce) {
    speech_.hold_handshakes();
    auto s = open({"en"});
    s.push(std::vector<float>{0.5f});
    s.push(std::vector<float>{0.25f});
    ASSERT_TRUE(speech_.wait_for_connections(1, 10s));
    EXPECT_EQ(stream::Session::finish(std::move(s)), std::nullopt);
    EXPECT_TRUE(has_line(lines_.out_lines(), "[stream] never went live \xE2\x80\x94 batch path answers"));
    // The task goes live later, sends what was queued and the end, and closes.
    speech_.release_handshakes();
    ASSERT_TRUE(speech_.wait_for_messages(3, 10s));
    auto got = speech_.received();
    EXPECT_EQ(got[0], stream::audio_message(std::vector<float>{0.5f}));
    EXPECT_EQ(got[1], stream::audio_message(std::vector<float>{0.25f}));
    EXPECT_EQ(got[2], stream::end_of_audio_message());
    EXPECT_TRUE(speech_.wait_for_closes(1, 10s));
}

TEST_F(StreamPeerTest, SessionCapAfter300sOnTheProgramClock) {
    speech_.on_message([](const std::string&, std::size_t index) {
        return index == 0 ? std::vector<WsMessage>{piece("final_transcript", "early words")} : std::vector<WsMessage>{};
    });
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    auto s = open();
    s.push(std::vector<float>{0.1f});
    ASSERT_TRUE(speech_.wait_for_messages(1, 10s));  // live, and the cap is set
    ASSERT_TRUE(wait_transcript(s, "early words"));
    clock.advance(299s);
    s.push(std::vector<float>{0.2f});
    ASSERT_TRUE(speech_.wait_for_messages(2, 10s));
    clock.advance(2s);
    ASSERT_TRUE(speech_.wait_for_closes(1, 10s));
    ASSERT_TRUE(wait_done(s));
    s.push(std::vector<float>{0.3f});  // dropped: the task has ended
    EXPECT_EQ(stream::Session::finish(std::move(s)), "early words") << testing::PrintToString(lines_.all_lines());
    EXPECT_EQ(speech_.received().size(), 2u);  // no end-of-audio after the cap
    EXPECT_TRUE(has_line(lines_.err_lines(), "[stream] session cap reached"));
}

TEST_F(StreamPeerTest, TokenFailuresEndTheTaskWithTheirLines) {
    struct Case {
        Reply reply;
        std::string line;
    };
    const std::string tail = ") \xE2\x80\x94 batch path answers";
    const Case cases[] = {
        {Reply::json(R"({"error":"x"})", 500),
         "[stream] token unavailable (stream-token HTTP 500 Internal Server Error" + tail},
        {Reply::json(R"({"token":"t","model_id":"m"})"),
         "[stream] token unavailable (error decoding response body: missing field `ws_url`" + tail},
        {Reply::json(R"({"token":"t","model_id":5,"ws_url":"wss://x"})"),
         "[stream] token unavailable (error decoding response body: invalid type for `model_id`, expected a string" +
             tail},
    };
    for (const auto& c : cases) {
        service_.script("POST", AccountService::STREAM_TOKEN, {c.reply});
        lines_.clear();
        auto s = open();
        ASSERT_TRUE(wait_done(s));
        EXPECT_FALSE(s.state()->live);
        EXPECT_EQ(lines_.err_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(stream::Session::finish(std::move(s)), std::nullopt);
    }
    ASSERT_TRUE(auth::clear(app()));
    lines_.clear();
    auto s = open();
    ASSERT_TRUE(wait_done(s));
    EXPECT_EQ(lines_.err_lines(), std::vector<std::string>{"[stream] token unavailable (not signed in" + tail});
    EXPECT_EQ(speech_.connections(), 0u);
}

TEST_F(StreamPeerTest, PlainWebSocketOnlyToThisMachine) {
    service_.issue_stream_token(STREAM_TOKEN, "m", "ws://speech.example.invalid/v1/ws");
    auto s = open();
    ASSERT_TRUE(wait_done(s));
    EXPECT_EQ(lines_.err_lines(),
              std::vector<std::string>{"[stream] connect failed: unsupported WebSocket address (wss required)"});
}

class StreamTlsPeerTest : public StreamPeerTest {
protected:
    void trust(const SpeechPeer& peer) {
        std::ofstream(ca_path_) << peer.cert_pem();
        ca_.emplace("SSL_CERT_FILE", ca_path_.string());
    }
    std::filesystem::path ca_path_ = dir_ / "ca.pem";
    std::optional<ScopedEnv> ca_;
};

TEST_F(StreamTlsPeerTest, VerifiedTlsSessionWorks) {
    SpeechPeer tls(SpeechPeer::Mode::tls, "localhost");
    trust(tls);
    tls.on_commit({piece("committed_transcript", "secure words")});
    service_.issue_stream_token(STREAM_TOKEN, "m", tls.url());
    auto s = open();
    s.push(std::vector<float>{0.5f});
    ASSERT_TRUE(tls.wait_for_messages(1, 10s));
    EXPECT_EQ(stream::Session::finish(std::move(s)), "secure words");
    EXPECT_EQ(tls.handshakes().at(0).query_param("token"), STREAM_TOKEN);
}

TEST_F(StreamTlsPeerTest, CertificateForAnotherHostIsRefused) {
    SpeechPeer tls(SpeechPeer::Mode::tls, "other.example");
    trust(tls);
    service_.issue_stream_token(STREAM_TOKEN, "m", tls.url());
    auto s = open();
    s.push(std::vector<float>{0.5f});
    ASSERT_TRUE(wait_done(s));
    EXPECT_FALSE(s.state()->live);
    auto err = lines_.err_lines();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err[0].starts_with("[stream] connect failed: ")) << err[0];
    EXPECT_NE(err[0].find("certificate verify failed"), std::string::npos) << err[0];
    EXPECT_TRUE(tls.handshakes().empty());
    EXPECT_TRUE(tls.received().empty());
}

TEST_F(StreamPeerTest, OpenStreamFollowsTheSetting) {
    settings::Settings off;
    EXPECT_FALSE(stream::open_stream(app(), off));
    EXPECT_EQ(service_.count("POST", AccountService::STREAM_TOKEN), 0u);
    EXPECT_EQ(speech_.connections(), 0u);

    settings::Settings on;
    on.streaming = true;
    on.languages.languages = {"German", "de", "en"};
    speech_.on_commit({piece("committed_transcript", "ja")});
    auto s = stream::open_stream(app(), on);
    ASSERT_TRUE(s);
    ASSERT_TRUE(wait_live(*s));
    EXPECT_EQ(stream::Session::finish(std::move(*s)), "ja");
    auto hs = speech_.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].query_param("language_code"), "de");
    EXPECT_EQ(hs[0].query.find("keyterms"), std::string::npos);
}

}  // namespace stream_test
