#include "notes/soniox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "net/ws.hpp"
#include "peers/rt_speech_peer.hpp"
#include "support/test_support.hpp"

namespace soniox_test {

using namespace std::chrono_literals;
using nlohmann::json;
using notes::soniox::Bias;
using notes::soniox::Event;
using notes::soniox::Segmenter;
using peers::RtReply;
using peers::RtSpeechPeer;
using test_support::ScopedEnv;

// What a session reported, in order.
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> list;

    notes::soniox::Sink sink() {
        return [this](const Event& e) {
            {
                std::lock_guard lock(mu);
                list.push_back(e);
            }
            cv.notify_all();
        };
    }
    std::size_t count(Event::Kind kind) {
        std::lock_guard lock(mu);
        return static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [&](const Event& e) { return e.kind == kind; }));
    }
    bool wait_for(Event::Kind kind, std::size_t n = 1, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(
                       std::count_if(list.begin(), list.end(), [&](const Event& e) { return e.kind == kind; })) >= n;
        });
    }
    std::vector<Event> of(Event::Kind kind) {
        std::lock_guard lock(mu);
        std::vector<Event> out;
        for (const auto& e : list)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(notes::soniox::kind_name(e.kind));
        return out;
    }
};

net::ws::Message text(std::string s) { return {net::ws::Message::Kind::text, std::move(s)}; }

std::string tokens(const std::vector<json>& list, bool finished = false) {
    json j = json::object();
    j["tokens"] = list;
    if (finished) j["finished"] = true;
    return j.dump();
}

json word(const std::string& t, bool final, json speaker = nullptr) {
    json j = {{"text", t}, {"is_final", final}};
    if (!speaker.is_null()) j["speaker"] = speaker;
    return j;
}

// ---- configuration ----

TEST(NotesSonioxConfig, GoldenWithHintsContextAndTerms) {
    Bias bias;
    bias.hints = {"en-US", "EN_gb", " de ", " auto ", "", "iw", "xx"};
    bias.context = {{"topic", " Weekly sync "}, {"spoken language", "English"}};
    bias.terms = {"Kubernetes", "x", " CorvoLin "};
    EXPECT_EQ(
        notes::soniox::config("KEY", bias).dump(),
        R"({"api_key":"KEY","audio_format":"pcm_s16le","context":{"general":[{"key":"topic","value":"Weekly sync"},)"
        R"({"key":"spoken language","value":"English"}],"terms":["Kubernetes"," CorvoLin "]},)"
        R"("enable_endpoint_detection":true,"enable_language_identification":true,"enable_speaker_diarization":true,)"
        R"("endpoint_latency_adjustment_level":0,"language_hints":["en","de","he"],"max_endpoint_delay_ms":2000,)"
        R"("model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
}

TEST(NotesSonioxConfig, BudgetAndLimits) {
    struct Case {
        const char* name;
        Bias bias;
        json context;  // null: no "context" key
    };
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("term" + std::to_string(i));
    json first24 = json::array();
    for (int i = 0; i < 24; ++i) first24.push_back("term" + std::to_string(i));
    // 5 + 8980 + 24 characters exceed the 9000; the small pair after it fits.
    std::string huge(8980, 'a');
    // A term that does not fit ends the list, even when a later one would.
    std::string big_term(8990, 'b');
    std::vector<Case> cases{
        {"nothing qualifies", Bias{{"a", " ", "b "}, {}, {{"", "x"}, {"k", "  "}}}, nullptr},
        {"first 24 terms", Bias{thirty, {}, {}}, json{{"terms", first24}}},
        {"big pair skipped, small one enters", Bias{{}, {}, {{"topic", huge}, {"k", "v"}}},
         json{{"general", json::array({json{{"key", "k"}, {"value", "v"}}})}}},
        {"terms stop at the first that does not fit", Bias{{"ok", big_term, "no"}, {}, {{"k", "v"}}},
         json{{"general", json::array({json{{"key", "k"}, {"value", "v"}}})}, {"terms", json::array({"ok"})}}},
    };
    for (const auto& c : cases) {
        auto j = notes::soniox::config("K", c.bias);
        if (c.context.is_null())
            EXPECT_FALSE(j.contains("context")) << c.name;
        else
            EXPECT_EQ(j.value("context", json()), c.context) << c.name;
        EXPECT_FALSE(j.contains("language_hints")) << c.name;
    }
}

// ---- replies ----

TEST(NotesSonioxSegmenter, PiecesSpeakersTailsAndCuts) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::vector<std::string> expected;  // JSON of every event, in order
        bool done;
    };
    std::string long_text(2000, 'w');
    std::vector<Case> cases{
        {"speaker tie goes to the first seen",
         {tokens({word("a", true, "1"), word("b", true, "2"), word("c", true, "2"), word("d", true, "1"),
                  word("<end>", true)})},
         {R"({"at_ms":10,"confidence":0.0,"language":"","seq":0,"speaker":"1","text":"abcd","type":"final"})",
          R"({"text":"","type":"tail"})"},
         false},
        {"numeric speaker, tail with non-final words",
         {tokens({word("Hi", true, 3), word(" there", false)})},
         {R"({"text":"Hi there","type":"tail"})"},
         false},
        {"end with nothing gathered: no final, seq unchanged",
         {tokens({word("<end>", true)}), tokens({word("x", true), word("<fin>", true)})},
         {R"({"text":"","type":"tail"})",
          R"({"at_ms":10,"confidence":0.0,"language":"","seq":0,"speaker":"","text":"x","type":"final"})",
          R"({"text":"","type":"tail"})"},
         false},
        {"2000 characters cut at once, next word starts a new piece",
         {tokens({word(long_text, true), word("n", true)})},
         {R"({"at_ms":10,"confidence":0.0,"language":"","seq":0,"speaker":"","text":")" + long_text +
              R"(","type":"final"})",
          R"({"text":"n","type":"tail"})"},
         false},
        {"finished cuts the piece and ends",
         {tokens({json{{"text", "end"}, {"is_final", true}, {"language", "fr"}, {"confidence", 0.5}}}, true)},
         {R"({"at_ms":10,"confidence":0.5,"language":"fr","seq":0,"speaker":"","text":"end","type":"final"})",
          R"({"text":"","type":"tail"})"},
         true},
        {"not JSON is ignored", {"<html>", "[1,"}, {}, false},
        {"error 503 recovers",
         {R"({"error_code":503,"error_type":"unavailable","error_message":"busy"})"},
         {R"({"message":"503 unavailable: busy","recovering":true,"type":"error"})"},
         true},
        {"error 401 does not",
         {R"({"error_code":401,"error_type":"unauthenticated","error_message":"bad key","tokens":[]})"},
         {R"({"message":"401 unauthenticated: bad key","recovering":false,"type":"error"})"},
         true},
        {"text code quoted",
         {R"({"error_code":"E1","error_message":7})"},
         {R"({"message":"\"E1\" : ","recovering":false,"type":"error"})"},
         true},
    };
    for (const auto& c : cases) {
        Segmenter seg;
        Events ev;
        bool done = false;
        for (const auto& r : c.replies) done = seg.parse(text(r), ev.sink(), 320);
        std::vector<std::string> got;
        for (const auto& e : ev.list) got.push_back(notes::soniox::to_json(e).dump());
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
    }
}

TEST(NotesSonioxSegmenter, BinaryRepliesAreReadWithInvalidBytesReplaced) {
    Segmenter seg;
    Events ev;
    std::string reply = tokens({word("ok", false)});
    reply.replace(reply.find("\"ok\"") + 1, 2, "o\xFFk");
    EXPECT_FALSE(seg.parse({net::ws::Message::Kind::binary, reply}, ev.sink(), 0));
    ASSERT_EQ(ev.list.size(), 1u);
    EXPECT_EQ(ev.list[0].text, "o\xEF\xBF\xBDk");
    // A flush later uses the given time when no final word set a start; the
    // confidence is the mean, written as a 32-bit float.
    EXPECT_FALSE(seg.flush(5));
    seg.parse(text(tokens({json{{"text", "a"}, {"is_final", true}, {"confidence", 0.5}},
                           json{{"text", "b"}, {"is_final", true}, {"confidence", 0.75}}})),
              ev.sink(), 64000);
    auto f = seg.flush(9);
    ASSERT_TRUE(f);
    EXPECT_EQ(notes::soniox::to_json(*f).dump(),
              R"({"at_ms":2000,"confidence":0.625,"language":"","seq":0,"speaker":"","text":"ab","type":"final"})");
}

TEST(NotesSonioxSession, DelaysAndPermanentWords) {
    std::vector<int> delays;
    auto d = std::chrono::seconds(1);
    for (int i = 0; i < 6; ++i, d = notes::soniox::next_delay(d)) delays.push_back(static_cast<int>(d.count()));
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 15, 15}));
    for (const char* e : {"connect failed: HTTP 401", "403", "Invalid key", "UNAUTHORIZED", "bad api_key", "Quota"})
        EXPECT_TRUE(notes::soniox::permanent(e)) << e;
    for (const char* e : {"connect failed: Connection refused", "503 unavailable: busy", "socket error: eof"})
        EXPECT_FALSE(notes::soniox::permanent(e)) << e;
}

// ---- against the test peer ----

// The end of audio is answered with the last reply at once.
void finish_on_end(RtSpeechPeer& peer) {
    peer.on_message([](std::size_t, bool binary, const std::string& data) {
        std::vector<RtReply> out;
        if (binary && data.empty()) out.push_back(RtReply::text(R"({"tokens":[],"finished":true})"));
        return out;
    });
}

class NotesSonioxPeerTest : public ::testing::Test {
protected:
    void point_at(const std::string& base) { env_.emplace("CORVOLIN_SONIOX_RT_BASE", base); }
    std::vector<std::uint8_t> pcm(std::size_t bytes, std::uint8_t v = 1) { return std::vector<std::uint8_t>(bytes, v); }

    std::optional<ScopedEnv> env_;
    diag::Capture lines_;
};

TEST_F(NotesSonioxPeerTest, StreamsConfigAndAudioThenStopsWithTheEndOfStreamExchange) {
    RtSpeechPeer peer;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    peer.on_message([answered](std::size_t, bool binary, const std::string& data) {
        std::vector<RtReply> out;
        if (binary && data.empty())
            out.push_back(RtReply::text(tokens({word("last words", true, "2")}, true)));
        else if (binary && !answered->exchange(true))
            out.push_back(RtReply::text(tokens({word("hel", true, "2"), word("lo", false)})));
        return out;
    });
    point_at(peer.base());
    Events ev;
    Bias bias{{"Term"}, {"en"}, {{"topic", "T"}}};
    auto s = notes::soniox::start("SECRET-KEY", bias, ev.sink());
    ASSERT_TRUE(ev.wait_for(Event::Kind::open));
    // Small chunks queued together go out in batches of at least 100 ms.
    for (int i = 0; i < 40; ++i) s.feed(pcm(320));
    s.feed({});
    ASSERT_TRUE(peer.wait_for_audio(0, 12800, 10s));
    s.set_paused(true);
    s.feed(pcm(3200));
    s.set_paused(false);
    EXPECT_EQ(s.audio_ms(), 400u);
    s.set_stopped();
    ASSERT_TRUE(ev.wait_for(Event::Kind::closed));
    auto conns = peer.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(json::parse(conns[0].config), notes::soniox::config("SECRET-KEY", bias));
    EXPECT_EQ(peer.handshakes().at(0).target, "/transcribe-websocket");
    EXPECT_EQ(conns[0].audio.size(), 12800u);
    EXPECT_TRUE(conns[0].end_of_audio);
    auto finals = ev.of(Event::Kind::final);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].text, "hellast words");
    EXPECT_EQ(finals[0].speaker, "2");
    EXPECT_EQ(ev.of(Event::Kind::closed).at(0).audio_ms, 400u);
    EXPECT_EQ(ev.types().front(), "open");
    EXPECT_EQ(ev.types().back(), "closed");
    EXPECT_EQ(ev.count(Event::Kind::closed), 1u);
    ASSERT_TRUE(peer.wait_for_ended(1, 10s));
    EXPECT_TRUE(peer.connections()[0].closed_by_client);
    for (const auto& line : lines_.all_lines()) EXPECT_EQ(line.find("SECRET-KEY"), std::string::npos) << line;
    EXPECT_EQ(lines_.out_lines().at(0),
              "[soniox] session open (stt-rt-v5, 1 bias terms, hints [\"en\"], 1 context keys, endpoint delay 2000ms)");
}

TEST_F(NotesSonioxPeerTest, ErrorRepliesEndTheConnectionAsAnError) {
    struct Case {
        const char* name;
        std::string reply;
        bool recovering;
        std::size_t connections;  // made before the closed event or the test's stop
    };
    std::vector<Case> cases{
        {"refused key ends the session",
         R"({"error_code":401,"error_type":"unauthenticated","error_message":"Invalid API key"})", false, 1},
        {"busy service backs off and tries again",
         R"({"error_code":503,"error_type":"unavailable","error_message":"x"})", true, 2},
    };
    for (const auto& c : cases) {
        clk::TestClock clock(clk::TestClock::Mode::manual);
        clk::Use use(clock);
        RtSpeechPeer peer;
        peer.after_config({RtReply::text(c.reply)});
        point_at(peer.base());
        Events ev;
        auto s = notes::soniox::start("K", {}, ev.sink());
        ASSERT_TRUE(ev.wait_for(Event::Kind::error)) << c.name;
        auto err = ev.of(Event::Kind::error).at(0);
        EXPECT_EQ(err.recovering, c.recovering) << c.name;
        if (c.recovering) {
            // No redial before the one-second delay has passed.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(peer.connections().size(), 1u) << c.name;
            clock.advance(1s);
            ASSERT_TRUE(peer.wait_for_connections(2, 10s)) << c.name;
            ASSERT_TRUE(ev.wait_for(Event::Kind::error, 2)) << c.name;
            s.set_stopped();
            for (int i = 0; i < 50 && !ev.wait_for(Event::Kind::closed, 1, 50ms); ++i) clock.advance(1s);
        }
        ASSERT_TRUE(ev.wait_for(Event::Kind::closed)) << c.name;
        // One error event per error reply, never a second one from the loop.
        EXPECT_EQ(ev.count(Event::Kind::error), c.connections) << c.name;
        EXPECT_EQ(peer.connections().size(), c.connections) << c.name;
    }
}

TEST_F(NotesSonioxPeerTest, FailedConnectsBackOffOnTheProgramClock) {
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    std::string base;
    {
        RtSpeechPeer gone;
        base = gone.base();
    }
    point_at(base);
    Events ev;
    auto s = notes::soniox::start("K", {}, ev.sink());
    for (int wait : {1, 2, 4, 8, 15}) {
        std::size_t n = ev.count(Event::Kind::error);
        ASSERT_TRUE(ev.wait_for(Event::Kind::error, n == 0 ? 1 : n)) << wait;
        n = ev.count(Event::Kind::error);
        clock.advance(std::chrono::seconds(wait) - 1ms);
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(ev.count(Event::Kind::error), n) << "redialled before " << wait << " s";
        clock.advance(1ms);
        ASSERT_TRUE(ev.wait_for(Event::Kind::error, n + 1)) << wait;
    }
    auto errors = ev.of(Event::Kind::error);
    EXPECT_TRUE(errors[0].message.starts_with("connect failed: ")) << errors[0].message;
    EXPECT_TRUE(errors[0].recovering);
    s.set_stopped();
    clock.advance(15s);
    ASSERT_TRUE(ev.wait_for(Event::Kind::closed));
}

TEST_F(NotesSonioxPeerTest, ServerCloseReconnectsAtOnce) {
    RtSpeechPeer peer;
    peer.on_message([](std::size_t index, bool binary, const std::string& data) {
        std::vector<RtReply> out;
        if (binary && data.empty()) out.push_back(RtReply::text(R"({"tokens":[],"finished":true})"));
        if (binary && index == 0) out.push_back(RtReply::close(4000, "bye"));
        return out;
    });
    point_at(peer.base());
    Events ev;
    auto s = notes::soniox::start("K", {}, ev.sink());
    ASSERT_TRUE(ev.wait_for(Event::Kind::open));
    s.feed(pcm(3200));
    ASSERT_TRUE(ev.wait_for(Event::Kind::open, 2));
    s.set_stopped();
    ASSERT_TRUE(ev.wait_for(Event::Kind::closed));
    EXPECT_EQ(ev.count(Event::Kind::error), 0u);
    auto out = lines_.out_lines();
    EXPECT_NE(std::find(out.begin(), out.end(), "[soniox] closed by server: 4000 bye \xE2\x80\x94 reconnecting"),
              out.end());
}

TEST_F(NotesSonioxPeerTest, TlsNeedsACertificateForTheHost) {
    test_support::TempDir dir("soniox-tls");
    for (bool right_host : {true, false}) {
        RtSpeechPeer peer(RtSpeechPeer::Mode::tls, right_host ? "localhost" : "other.example");
        finish_on_end(peer);
        std::ofstream(dir / "ca.pem") << peer.cert_pem();
        ScopedEnv ca("SSL_CERT_FILE", (dir / "ca.pem").string());
        point_at(peer.base("localhost"));
        Events ev;
        auto s = notes::soniox::start("K", {}, ev.sink());
        if (right_host) {
            ASSERT_TRUE(ev.wait_for(Event::Kind::open));
            EXPECT_TRUE(peer.wait_for_connections(1, 10s));
        } else {
            ASSERT_TRUE(ev.wait_for(Event::Kind::error));
            EXPECT_EQ(ev.count(Event::Kind::open), 0u);
            EXPECT_TRUE(peer.connections().empty());
        }
        s.set_stopped();
        ASSERT_TRUE(ev.wait_for(Event::Kind::closed));
    }
}

}  // namespace soniox_test
