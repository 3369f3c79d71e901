// The dictation pipeline on the headless application: the account service
// is our peer on loopback, the clipboard and the keyboard are the scripted
// fakes, the clock is virtual. Each case runs one released take and reads
// what the pill page heard, what was pasted, what was sent to the service
// and what the take's metrics record says.
#include "dictation/pipeline.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "account/metrics.hpp"
#include "app/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "dictation/deliver.hpp"
#include "dictation/redo_desk.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/openrouter.hpp"
#include "framework/headless/headless.hpp"
#include "os/clipboard.hpp"
#include "os/paste.hpp"
#include "peers/account_service.hpp"
#include "platform/backends.hpp"
#include "platform/fake/keys_fake.hpp"
#include "platform/fake/pasteboard_fake.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "support/take_state.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/snippets.hpp"

namespace pipeline_test {

using peers::AccountService;
using peers::Reply;
using platform::keys::FakeKeys;
using platform::pasteboard::FakePasteboard;
using test_support::ScopedEnv;
using Json = nlohmann::json;

constexpr const char* TOKEN = "tok.pipeline-secret-3";
constexpr std::uint16_t RETURN = 36, V = 9;

// 16 kHz samples: `lead` s of near silence, `voiced` s of a tone whose
// loudness swings like syllables, `tail` s of near silence.
std::vector<float> take(double voiced, double amplitude = 0.3, double lead = 0.3, double tail = 0.3) {
    std::vector<float> out;
    auto quiet = [&](double secs) {
        for (int i = 0; i < static_cast<int>(secs * 16000); ++i) out.push_back(i % 2 ? 0.0002f : -0.0002f);
    };
    quiet(lead);
    const int n = static_cast<int>(voiced * 16000);
    for (int i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
        out.push_back(static_cast<float>(amplitude * envelope * std::sin(2 * std::numbers::pi * 220 * t)));
    }
    quiet(tail);
    return out;
}

struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload.dump(); }

Event pill(const char* state, Json detail = nullptr) { return {"pill:state", {{"state", state}, {"detail", detail}}}; }

class PipelineTest : public redo_desk::TakeDesk {
protected:
    PipelineTest() : TakeDesk("pipeline", "nopath") {
        paste::PASTE_LANDED = false;
        clipboard::restore(std::nullopt);
        openrouter::clear_vocabulary();
        EXPECT_TRUE(auth::save(app(), {TOKEN, Json{{"id", "u1"}}}));
        service.require_token(TOKEN);
        for (const char* e :
             {"pill:state", "dictation:result", "intent:classified", "hint:spoken-return", "audio:quality"})
            app_.app().add_page_listener("pill", e);
        settings::Settings s;
        s.learning.auto_learn = false;  // no watcher threads unless a case wants them
        save_settings(s);
        board.copy_from_elsewhere("the user's clipboard");
        {
            std::lock_guard lock(metrics::CURRENT.mutex);
            metrics::CURRENT.record.reset();
        }
        metrics::THREAD_GEN.reset();
    }
    ~PipelineTest() override {
        workers::wait_all();
        for (const auto& line : lines.all_lines()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
        std::lock_guard lock(metrics::CURRENT.mutex);
        metrics::CURRENT.record.reset();
    }

    framework::App& app() { return app_.app(); }
    void save_settings(const settings::Settings& s) { ASSERT_TRUE(settings::save(app().data_dir(), s)); }
    settings::Settings stored_settings() { return settings::load(app().data_dir()); }

    // Runs one take as the pipeline thread would, with its metrics record.
    std::expected<std::string, std::string> run(const std::vector<float>& samples,
                                                std::optional<std::string> streamed = std::nullopt) {
        const std::uint64_t gen = begin_dictation_context(app());
        metrics::begin(gen);
        auto result = run_pipeline_streamed(app(), samples, gen, std::move(streamed));
        workers::wait_all();
        return result;
    }

    void transcript(const std::string& text) {
        service.answer("POST", AccountService::STT,
                       Reply::json(Json{{"text", text}, {"detected_lang", "en"}, {"model", "m"}}.dump()));
    }
    void polished(const std::string& text) {
        service.answer("POST", AccountService::POLISH, Reply::json(Json{{"polished", text}}.dump()));
    }

    // What the pill page heard, in order.
    std::vector<Event> heard() {
        app_.wait_idle();
        std::vector<Event> out;
        for (const auto& e : app_.window("pill").events()) out.push_back({e.event, e.payload});
        return out;
    }
    std::vector<Event> heard(std::string_view name) {
        std::vector<Event> out;
        for (auto& e : heard())
            if (e.name == name) out.push_back(e);
        return out;
    }
    metrics::Dictation record() {
        std::lock_guard lock(metrics::CURRENT.mutex);
        return metrics::CURRENT.record.value_or(metrics::Dictation{});
    }
    std::vector<std::string> polish_systems() {
        std::vector<std::string> out;
        for (const auto& r : service.requests_to("POST", AccountService::POLISH))
            out.push_back(Json::parse(r.body).value("system", ""));
        return out;
    }
    bool has_line(std::string_view prefix) {
        for (const auto& list : {lines.out_lines(), lines.err_lines()})
            for (const auto& l : list)
                if (l.starts_with(prefix)) return true;
        return false;
    }
    std::vector<FakeKeys::Post> returns() {
        std::vector<FakeKeys::Post> out;
        for (const auto& p : keys.posts())
            if (p.code == RETURN) out.push_back(p);
        return out;
    }

    ScopedEnv metrics_{"CORVOLIN_METRICS", "1"};
    framework::testing::HeadlessApp app_{framework::testing::test_description(), test_support::manage_take_state};
};

TEST_F(PipelineTest, NormalTakeIsPolishedPastedAndRecorded) {
    transcript("hello world this is a test");
    polished("Hello world, this is a test.");
    auto r = run(take(1.2));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Hello world, this is a test.");

    const std::vector<Event> pills = heard("pill:state");
    EXPECT_EQ(pills, (std::vector<Event>{pill("transcribing"), pill("polishing", "polish"),
                                         pill("applied", "Hello world, this is a test.")}));
    const auto results = heard("dictation:result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload.dump(),
              R"({"degraded":false,"polished":"Hello world, this is a test.","raw":"hello world this is a test"})");
    EXPECT_EQ(heard("intent:classified").size(), 1u);

    // Pasted with ⌘V, and the user's clipboard is back.
    EXPECT_EQ(board.writes().front(), "Hello world, this is a test.");
    EXPECT_EQ(keys.posts(), (std::vector<FakeKeys::Post>{{V, true}}));
    EXPECT_EQ(board.text(), "the user's clipboard");
    // The restore waited the default 180 ms before "applied".
    bool waited = false;
    for (auto d : clock.sleeps()) waited |= d == std::chrono::milliseconds(180);
    EXPECT_TRUE(waited);

    const auto history = history::load_all(app());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].raw, "hello world this is a test");
    EXPECT_EQ(history[0].polished, "Hello world, this is a test.");
    EXPECT_EQ(history[0].profile, "default");

    // Remembered for regenerate, with the corrected transcript.
    {
        auto& last = app().state<LastDictation>();
        std::lock_guard lock(last.mutex);
        ASSERT_TRUE(last.shot);
        EXPECT_EQ(last.shot->raw, "hello world this is a test");
    }

    const auto m = record();
    EXPECT_EQ(m.outcome, "applied");
    EXPECT_EQ(m.route, "auto");
    EXPECT_EQ(m.cleanup_level, "medium");
    EXPECT_EQ(m.profile_id, "default");
    EXPECT_FALSE(m.prefetch_hit);
    EXPECT_FALSE(m.streamed);
    EXPECT_FALSE(m.degraded);
    EXPECT_NEAR(m.audio_secs, 1.8f, 0.01f);
    EXPECT_EQ(service.count("POST", AccountService::STT), 1u);
    EXPECT_TRUE(has_line("[pipeline] prefetch miss"));
    EXPECT_TRUE(has_line("[timing] TOTAL (transcribe\xe2\x86\x92paste): "));
}

// Takes that end before anything is pasted: the pill says why, nothing is
// sent that need not be, the clipboard is untouched.
TEST_F(PipelineTest, TakesThatEndEarly) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::optional<std::string> stt_text;  // none: the service is not asked
        Event last_pill;
        std::size_t stt_calls;
    };
    std::vector<float> short_loud = take(0.2, 0.3, 0, 0);
    std::vector<float> short_quiet = take(0.2, 0.01, 0, 0);
    const Case cases[] = {
        {"0.2 s take, loud", short_loud, std::nullopt, pill("nospeech", "noise"), 0},
        {"0.2 s take, quiet", short_quiet, std::nullopt, pill("nospeech"), 0},
        {"only near silence", take(0, 0, 1.0, 0), std::nullopt, pill("nospeech"), 0},
        {"blank transcript", take(1.2), "   ", pill("nospeech"), 1},
        // A short burst is not clearly spoken: a silence phrase is dropped.
        {"hallucination from a quiet take", take(0.3), "Thank you.", pill("nospeech", "noise"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_.window("pill").clear_records();
        service.http().clear_log();
        transcript(c.stt_text.value_or("unused"));
        auto r = run(c.samples);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "");
        const auto pills = heard("pill:state");
        ASSERT_FALSE(pills.empty());
        EXPECT_EQ(pills.back(), c.last_pill);
        EXPECT_EQ(service.count("POST", AccountService::STT), c.stt_calls);
        EXPECT_EQ(service.count("POST", AccountService::POLISH), 0u);
        EXPECT_TRUE(board.writes().empty());
        EXPECT_EQ(record().outcome, "nospeech");
    }
    EXPECT_TRUE(history::load_all(app()).empty());
    auto& last = app().state<LastDictation>();
    std::lock_guard lock(last.mutex);
    EXPECT_FALSE(last.shot);
}

TEST_F(PipelineTest, ClearlySpokenHallucinationPhraseIsKept) {
    const auto samples = take(2.0);
    const auto stats = vad::analyze(trim_silence(samples, vad::analyze(samples).noise));
    ASSERT_GE(stats.voiced_ms, 400u);
    ASSERT_GE(stats.cv, 0.5f);
    ASSERT_GE(stats.ratio, 8.0f);
    transcript("Thank you.");
    polished("Thank you.");
    auto r = run(samples);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Thank you.");
}

TEST_F(PipelineTest, StreamedTranscriptSkipsTheUploadUnlessBlank) {
    polished("Streamed text.");
    auto r = run(take(1.2), "  streamed text  ");
    ASSERT_TRUE(r);
    EXPECT_EQ(service.count("POST", AccountService::STT), 0u);
    EXPECT_TRUE(record().streamed);
    EXPECT_EQ(heard("dictation:result").back().payload["raw"], "streamed text");

    // Only spaces: uploaded as if there had been no stream.
    transcript("uploaded text");
    r = run(take(1.2), "   ");
    ASSERT_TRUE(r);
    EXPECT_EQ(service.count("POST", AccountService::STT), 1u);
    EXPECT_FALSE(record().streamed);
    EXPECT_EQ(heard("dictation:result").back().payload["raw"], "uploaded text");
}

TEST_F(PipelineTest, BareSnippetTriggerIsPastedUnpolished) {
    snippets::SnippetEntry row;
    row.id = "s1";
    row.trigger = "my address";
    row.expansion = "1 Main Street\nSpringfield";
    ASSERT_TRUE(snippets::save(app(), {row}));
    transcript("my address");
    auto r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "1 Main Street\nSpringfield");
    EXPECT_EQ(service.count("POST", AccountService::POLISH), 0u);
    EXPECT_TRUE(heard("intent:classified").empty());
    const auto history = history::load_all(app());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].profile, "snippet");
    EXPECT_EQ(history[0].raw, "my address");
    EXPECT_EQ(record().outcome, "snippet");
    auto& last = app().state<LastDictation>();
    std::lock_guard lock(last.mutex);
    EXPECT_FALSE(last.shot);
}

// The polish levels: the pill's detail, whether the service is asked, and
// with which prompt family.
TEST_F(PipelineTest, PolishLevels) {
    struct Case {
        const char* level;
        std::string text;  // the transcript
        std::optional<Event> polishing;
        bool asked;
    };
    const Case cases[] = {
        {"none", "hello there", std::nullopt, false},
        {"light", "hello there", pill("polishing", "cleanup"), true},
        {"medium", "hello there", pill("polishing", "polish"), true},
        {"high", "hello there", pill("polishing", "polishing"), true},
        {"something else", "hello there", pill("polishing", "polish"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        settings::Settings s = stored_settings();
        s.auto_cleanup = c.level;
        save_settings(s);
        app_.window("pill").clear_records();
        service.http().clear_log();
        transcript(c.text);
        polished("Polished.");
        auto r = run(take(1.2));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.asked ? "Polished." : c.text);
        std::optional<Event> polishing;
        for (const auto& e : heard("pill:state"))
            if (e.payload["state"] == "polishing") polishing = e;
        EXPECT_EQ(polishing, c.polishing);
        EXPECT_EQ(service.count("POST", AccountService::POLISH), c.asked ? 1u : 0u);
        EXPECT_FALSE(heard("dictation:result").back().payload["degraded"].get<bool>());
        EXPECT_EQ(record().cleanup_level, c.level);
    }
}

TEST_F(PipelineTest, PolishUnreachableDeliversTheLocalCleanupDegraded) {
    transcript("um so hello there");
    service.answer("POST", AccountService::POLISH, Reply::json(R"({"error":"down"})", 500));
    auto r = run(take(1.2));
    ASSERT_TRUE(r);
    const auto result = heard("dictation:result").back().payload;
    EXPECT_TRUE(result["degraded"].get<bool>());
    EXPECT_EQ(result["polished"], *r);
    EXPECT_TRUE(has_line("[pipeline] polish failed: "));
    EXPECT_TRUE(record().degraded);
    EXPECT_EQ(heard("pill:state").back(), pill("applied", *r));
}

TEST_F(PipelineTest, SpokenReturn) {
    // First time ever: explained, saved, no Return, nothing pasted (pill idle).
    transcript("press enter");
    polished("press enter");
    // A setting changed after the key press must survive the hint's save.
    auto r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(heard("hint:spoken-return").size(), 1u);
    EXPECT_TRUE(stored_settings().spoken_return_explained);
    EXPECT_TRUE(returns().empty());
    EXPECT_EQ(heard("pill:state").back(), pill("idle"));
    EXPECT_TRUE(board.writes().empty());

    // Explained: the bare request presses Return, pill "applied" without detail.
    app_.window("pill").clear_records();
    r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(returns(), (std::vector<FakeKeys::Post>{{RETURN, false}}));
    EXPECT_EQ(heard("pill:state").back(), pill("applied"));
    EXPECT_TRUE(heard("hint:spoken-return").empty());

    // Text then the request: pasted, then Return after the confirmed paste.
    transcript("see you soon press enter");
    polished("See you soon. Press enter.");
    r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "See you soon.");
    const auto posts = keys.posts();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[posts.size() - 2], (FakeKeys::Post{V, true}));
    EXPECT_EQ(posts.back(), (FakeKeys::Post{RETURN, false}));

    // The paste cannot be posted: the text stays on the clipboard, no Return.
    keys.set_trusted(false);
    const std::size_t before = returns().size();
    r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(returns().size(), before);
    EXPECT_EQ(board.text(), "See you soon.");
    EXPECT_EQ(heard("pill:state").back(), pill("error", "Qib can't paste \xe2\x80\x94 press \xe2\x8c\x98V"));
    EXPECT_TRUE(has_line("[pipeline] paste didn't land \xe2\x80\x94 NOT sending Return"));
    EXPECT_EQ(history::load_all(app()).size(), 2u);  // not-posted pastes still count as delivered
}

TEST_F(PipelineTest, HintSaveKeepsSettingsChangedSinceThePress) {
    settings::Settings s = stored_settings();
    s.auto_cleanup = "none";
    save_settings(s);
    transcript("press enter");
    // The prefetched copy is the one of the key press...
    const std::uint64_t gen = begin_dictation_context(app());
    metrics::begin(gen);
    start_prefetch(app(), gen);
    workers::wait_all();
    // ...then the user changes another setting before the take is finished.
    s.clipboard.restore_delay_ms = 42;
    save_settings(s);
    ASSERT_TRUE(run_pipeline_streamed(app(), take(1.2), gen, std::nullopt));
    workers::wait_all();
    EXPECT_TRUE(record().prefetch_hit);
    const auto now = stored_settings();
    EXPECT_TRUE(now.spoken_return_explained);
    EXPECT_EQ(now.clipboard.restore_delay_ms, 42u);
}

TEST_F(PipelineTest, ClipboardWriteFailureRecordsNothing) {
    transcript("hello there");
    polished("Hello there.");
    board.fail_set("no owner");
    auto r = run(take(1.2));
    ASSERT_FALSE(r);
    EXPECT_EQ(heard("pill:state").back(), pill("error", "Couldn't access clipboard"));
    EXPECT_TRUE(heard("dictation:result").empty());
    EXPECT_TRUE(history::load_all(app()).empty());
}

TEST_F(PipelineTest, NotSignedInSendsNothing) {
    ASSERT_TRUE(auth::clear(app()));
    auto r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(heard("pill:state"), (std::vector<Event>{pill("error", "Sign in to CorvoLin to dictate")}));
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(PipelineTest, TranscriptionFailureShowsItsMessage) {
    service.answer("POST", AccountService::STT, Reply::json(R"({"error":"no"})", 403));
    auto r = run(take(1.2));
    ASSERT_TRUE(r);
    EXPECT_EQ(heard("pill:state").back(), pill("error", "Signed out \xe2\x80\x94 open CorvoLin and sign in again"));
    EXPECT_EQ(record().outcome, "error");
}

TEST(SttErrorMessage, FirstMatchingRuleInTableOrder) {
    const std::string signed_out = "Signed out \xe2\x80\x94 open CorvoLin and sign in again";
    const std::string timed_out = "Transcription timed out \xe2\x80\x94 please try again";
    const std::string offline = "No connection \xe2\x80\x94 check your network and try again";
    const std::string other = "CorvoLin couldn't transcribe that \xe2\x80\x94 please try again";
    const std::pair<const char*, std::string> cases[] = {
        {"status 403 Forbidden", signed_out},
        {"Not Signed In", signed_out},
        {"HTTP 401", signed_out},
        {"error sending request: dns error", offline},
        {"Request Failed", offline},
        {"could not CONNECT", offline},
        {"operation timed out", timed_out},
        {"Timeout after dns lookup", timed_out},
        {"500 Internal Server Error", other},
        {"", other},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(stt_error_message(error), message) << error;
}

TEST(BiasTerms, DictionaryThenContextCappedAt60) {
    auto row = [](std::string word, std::optional<std::string> replacement = std::nullopt, bool fav = false) {
        dictionary::DictEntry r;
        r.id = word;
        r.word = std::move(word);
        r.replacement = std::move(replacement);
        r.favorite = fav;
        return r;
    };
    // Favorites first; replacement over word; blank replacement → the word;
    // 2 bytes → nothing; a second spelling ignoring case → nothing.
    const std::vector<dictionary::DictEntry> rows = {row("Kubernetes"), row("kubernetes"), row("AI"),
                                                     row("Grafana", "  "), row("teh", "the", true)};
    Captured none;
    EXPECT_EQ(build_vocabulary(rows, none), (std::vector<std::string>{"the", "Grafana", "Kubernetes"}));

    Captured ctx;
    for (int i = 0; i < 70; ++i) ctx.hints.symbols.push_back("sym" + std::to_string(i));
    ctx.hints.symbols.insert(ctx.hints.symbols.begin(), "KUBERNETES");  // already a dictionary term
    ctx.hints.files = {"main.cpp"};
    ctx.caret = caret::Caret{"AXTextArea", "Hello Alice. Bob met Carol", "", "", false};
    auto terms = build_vocabulary(rows, ctx);
    ASSERT_EQ(terms.size(), 3u + 60u);
    EXPECT_EQ(terms[3], "sym0");
    EXPECT_EQ(terms.back(), "sym59");
}

TEST(BiasTerms, ScreenProperNouns) {
    EXPECT_EQ(screen_proper_nouns("Hello Alice. Bob met Carol", ""), (std::vector<std::string>{"Alice", "Carol"}));
    EXPECT_EQ(screen_proper_nouns("we asked (NASA), and Al said", "Zoe knows Émile"),
              (std::vector<std::string>{"NASA", "\xc3\x89mile"}));
    EXPECT_EQ(screen_proper_nouns("", ""), std::vector<std::string>{});
}

}  // namespace pipeline_test
