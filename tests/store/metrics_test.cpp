#include "store/metrics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/clk.hpp"
#include "base/diag.hpp"

namespace fs = std::filesystem;

namespace metrics_test {

metrics::SttCall stt(std::string purpose) {
    metrics::SttCall c;
    c.purpose = std::move(purpose);
    return c;
}

// Metrics switched on (or to a given value), a fresh record slot, a temporary
// data directory and a fixed clock; everything restored afterwards.
class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("CORVOLIN_METRICS")) saved_env_ = v;
        ::setenv("CORVOLIN_METRICS", "1", 1);
        reset();
        dir_ = fs::temp_directory_path() / ("corvolin-metrics-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override {
        reset();
        if (saved_env_)
            ::setenv("CORVOLIN_METRICS", saved_env_->c_str(), 1);
        else
            ::unsetenv("CORVOLIN_METRICS");
        fs::remove_all(dir_);
    }
    static void reset() {
        std::lock_guard lock(metrics::CURRENT.mutex);
        metrics::CURRENT.record.reset();
        metrics::THREAD_GEN.reset();
    }
    static std::optional<metrics::Dictation> open_record() {
        std::lock_guard lock(metrics::CURRENT.mutex);
        return metrics::CURRENT.record;
    }
    metrics::DataDir data_dir() const {
        return [d = dir_]() -> std::expected<fs::path, std::string> { return d; };
    }
    fs::path log_path() const { return dir_ / "metrics.jsonl"; }
    std::string log_text() const {
        std::ifstream in(log_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs `fn` on a new thread (which starts without a generation) and waits.
    template <class F>
    static void on_thread(F fn) {
        std::thread t(fn);
        t.join();
    }

    clk::TestClock clock_;
    clk::Use use_clock_{clock_};
    std::optional<std::string> saved_env_;
    fs::path dir_;
};

TEST_F(MetricsTest, SwitchIsExactlyOneAfterTrimming) {
    struct Case {
        const char* value;  // nullptr: unset
        bool on;
    };
    const Case cases[] = {
        {"1", true},
        {" 1 ", true},
        {"\t1\n", true},
        {"\xc2\xa0"
         "1"
         "\xe3\x80\x80",
         true},
        {"true", false},
        {"01", false},
        {"", false},
        {"  ", false},
        {"1 1", false},
        {"1.0", false},
        {"\xff"
         "1",
         false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("CORVOLIN_METRICS", c.value, 1);
        else
            ::unsetenv("CORVOLIN_METRICS");
        EXPECT_EQ(metrics::enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(MetricsTest, SwitchedOffNothingIsKeptOrWritten) {
    ::setenv("CORVOLIN_METRICS", "true", 1);
    diag::Capture cap;
    metrics::begin(3);
    EXPECT_FALSE(open_record());
    EXPECT_FALSE(metrics::THREAD_GEN);
    metrics::record([](metrics::Dictation& d) { d.total_ms = 1; });
    metrics::finish_with(data_dir());
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_TRUE(cap.all_lines().empty());
}

TEST_F(MetricsTest, OnlyThreadsOfTheOpenGenerationWrite) {
    metrics::begin(7);
    ASSERT_EQ(metrics::THREAD_GEN, 7u);

    on_thread([] {  // a worker of the take
        metrics::THREAD_GEN = 7;
        metrics::record([](metrics::Dictation& d) { d.prefetch_ms = 12; });
        metrics::record_stt({.purpose = "dictation",
                             .mode = "batch",
                             .ms = 300,
                             .bytes = 4000,
                             .encoding = "opus",
                             .encode_ms = 4,
                             .model = "m",
                             .detected_lang = "en",
                             .low_confidence = false});
    });
    on_thread([] {  // never set a generation (like the main thread)
        metrics::record([](metrics::Dictation& d) { d.prefetch_ms = 99; });
        metrics::record_stt(stt("stray"));
    });
    on_thread([] {  // a worker of an older take
        metrics::THREAD_GEN = 6;
        metrics::record([](metrics::Dictation& d) { d.total_ms = 99; });
        metrics::record_stt(stt("old"));
    });
    on_thread([this] {  // an older take's finish leaves the record open
        metrics::THREAD_GEN = 6;
        metrics::finish_with(data_dir());
    });

    auto rec = open_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->prefetch_ms, 12u);
    EXPECT_EQ(rec->total_ms, 0u);
    ASSERT_EQ(rec->stt_calls.size(), 1u);
    EXPECT_EQ(rec->stt_calls[0].purpose, "dictation");
    EXPECT_FALSE(fs::exists(log_path()));

    diag::Capture cap;
    on_thread([this] {  // the pipeline thread of the take closes it
        metrics::THREAD_GEN = 7;
        metrics::finish_with(data_dir());
    });
    EXPECT_FALSE(open_record());
    const auto text = log_text();
    EXPECT_NE(text.find("\"generation\":7,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"prefetch_ms\":12,"), std::string::npos) << text;
    EXPECT_EQ(cap.out_lines().size(), 1u);

    // A write after the take was finished finds no record.
    on_thread([] {
        metrics::THREAD_GEN = 7;
        metrics::record([](metrics::Dictation& d) { d.paste_verified = "Verified"; });
    });
    EXPECT_FALSE(open_record());
}

TEST_F(MetricsTest, UnfinishedTakeIsDroppedByTheNextPress) {
    diag::Capture cap;
    metrics::begin(1);
    metrics::begin(2);
    EXPECT_EQ(cap.err_lines(), std::vector<std::string>{"[metrics] dictation 1 never finished — dropped"});

    // The first take's threads are now stale, before and after the new press alike.
    on_thread([this] {
        metrics::THREAD_GEN = 1;
        metrics::record([](metrics::Dictation& d) { d.outcome = "applied"; });
        metrics::finish_with(data_dir());
    });
    ASSERT_TRUE(open_record());
    EXPECT_EQ(open_record()->generation, 2u);
    EXPECT_EQ(open_record()->outcome, "abandoned");

    metrics::finish_with(data_dir());  // this thread began take 2
    const auto text = log_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.find("\"generation\":2,\"outcome\":\"abandoned\""), std::string::npos) << text;
}

TEST_F(MetricsTest, RecordIsOneCompactLineInFieldOrder) {
    diag::Capture cap;
    metrics::begin(42);
    metrics::record([](metrics::Dictation& d) {
        d.outcome = "applied";
        d.route = "prior:en+de";
        d.profile_id = "email";
        d.cleanup_level = "medium";
        d.audio_secs = 1.5f;
        d.trimmed_secs = 0.99f;
        d.snr_db = NAN;
        d.dead_mic = "WentSilent";
        d.context_ms = 35;
        d.modifiers_at_paste = "shift";
        d.total_ms = 812;
    });
    metrics::record_stt({.purpose = "dictation",
                         .mode = "batch",
                         .ms = 300,
                         .bytes = 4000,
                         .encoding = "wav",
                         .encode_ms = 0,
                         .model = "m1",
                         .detected_lang = "de",
                         .low_confidence = true});
    metrics::finish_with(data_dir());

    const std::string expected =
        R"({"ts":1704067200000,"generation":42,"outcome":"applied","route":"prior:en+de","profile_id":"email",)"
        R"("cleanup_level":"medium","degraded":false,"mic_acquisition_ms":0,"recording_ms":0,"dsp_ms":0,)"
        R"("audio_secs":1.5,"trimmed_secs":0.99,"dead_mic":"WentSilent","snr_db":null,"poor_audio":false,)"
        R"("context_ms":35,"context_landed_before_release":false,"caret_context":false,"caret_fitted":false,)"
        R"("prefetch_ms":0,"prefetch_hit":false,"opus_encoder_fell_back":false,"vocabulary_terms":0,)"
        R"("streamed":false,"stt_calls":[{"purpose":"dictation","mode":"batch","ms":300,"bytes":4000,)"
        R"("encoding":"wav","encode_ms":0,"model":"m1","detected_lang":"de","low_confidence":true}],)"
        R"("stt_total_ms":0,"polish_rtt_ms":0,"polish_system_chars":0,"classify_ms":0,"clipboard_ack_ms":0,)"
        R"("paste_ms":0,"paste_verified":null,"modifiers_at_paste":"shift","total_ms":812})"
        "\n";
    EXPECT_EQ(log_text(), expected);
}

TEST_F(MetricsTest, SummaryLine) {
    metrics::Dictation d;
    d.outcome = "applied";
    d.route = "auto";
    d.profile_id = "chat";
    d.stt_total_ms = 410;
    d.stt_calls.resize(2);
    d.polish_rtt_ms = 380;
    d.total_ms = 1020;
    d.prefetch_ms = 8;
    d.prefetch_hit = true;
    EXPECT_EQ(metrics::summary(d),
              "[metrics] applied route=auto profile=chat stt=410ms(2 calls) polish=380ms total=1020ms "
              "ctx=never(landed=false) prefetch=8ms(hit=true)");
    d.context_ms = 0;
    d.context_landed_before_release = true;
    EXPECT_NE(metrics::summary(d).find(" ctx=0ms(landed=true) "), std::string::npos);

    // finish prints it on standard output, once.
    diag::Capture cap;
    metrics::begin(1);
    metrics::record([](metrics::Dictation& r) { r.outcome = "nospeech"; });
    metrics::finish_with(data_dir());
    EXPECT_EQ(cap.out_lines(),
              std::vector<std::string>{"[metrics] nospeech route= profile= stt=0ms(0 calls) polish=0ms total=0ms "
                                       "ctx=never(landed=false) prefetch=0ms(hit=false)"});
    EXPECT_TRUE(cap.err_lines().empty());
}

TEST_F(MetricsTest, LogStartsOverOnlyWhenLargerThanTheCap) {
    struct Case {
        std::uintmax_t size;
        bool emptied;
    };
    for (const Case c : {Case{4'194'305, true}, Case{4'194'304, false}, Case{10, false}}) {
        fs::create_directories(dir_);
        { std::ofstream(log_path(), std::ios::trunc) << "old\n"; }
        fs::resize_file(log_path(), c.size);  // sparse
        ASSERT_TRUE(metrics::append_in(dir_, R"({"n":1})"));
        if (c.emptied) {
            EXPECT_EQ(log_text(), "{\"n\":1}\n") << c.size;
        } else {
            EXPECT_EQ(fs::file_size(log_path()), c.size + 8) << c.size;
            EXPECT_TRUE(log_text().starts_with("old\n"));
            EXPECT_TRUE(log_text().ends_with("{\"n\":1}\n"));
        }
    }
}

TEST_F(MetricsTest, AppendCreatesDirectoriesAndFile) {
    const auto nested = dir_ / "a" / "b";
    ASSERT_TRUE(metrics::append_in(nested, "x"));
    ASSERT_TRUE(metrics::append_in(nested, "y"));
    std::ifstream in(nested / "metrics.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "x\ny\n");

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((nested / "metrics.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(MetricsTest, WriteFailuresAreReportedAndTheRecordIsLost) {
    // The data directory cannot be told.
    auto r =
        metrics::append_with([]() -> std::expected<fs::path, std::string> { return std::unexpected("no home"); }, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "app data dir: no home");

    // The "directory" is a file.
    fs::create_directories(dir_.parent_path());
    std::ofstream(dir_) << "not a directory";
    diag::Capture cap;
    metrics::begin(5);
    metrics::finish_with(data_dir());
    EXPECT_EQ(cap.out_lines().size(), 1u);  // the summary still comes first
    ASSERT_EQ(cap.err_lines().size(), 1u);
    EXPECT_TRUE(cap.err_lines()[0].starts_with("[metrics] write failed: ")) << cap.err_lines()[0];
    EXPECT_GT(cap.err_lines()[0].size(), std::string("[metrics] write failed: ").size());
    EXPECT_FALSE(open_record());
    fs::remove(dir_);

    // A record that cannot be serialised is discarded without a summary.
    cap.clear();
    metrics::begin(6);
    metrics::record([](metrics::Dictation& d) { d.route = "bad \xff"; });
    metrics::finish_with(data_dir());
    EXPECT_TRUE(cap.out_lines().empty());
    ASSERT_EQ(cap.err_lines().size(), 1u);
    EXPECT_TRUE(cap.err_lines()[0].starts_with("[metrics] serialize failed: "));
    EXPECT_FALSE(open_record());
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST(MetricsAudioTest, QualityFigures) {
    EXPECT_FLOAT_EQ(metrics::snr_db(0.5f, 0.05f), 20.0f);
    EXPECT_EQ(metrics::snr_db(0.5f, 0.0f), 0.0f);
    EXPECT_EQ(metrics::snr_db(-1.0f, 0.1f), 0.0f);

    struct Case {
        metrics::AudioFigures f;
        bool speech;
        bool poor;
    };
    const Case cases[] = {
        // Enough frames: voiced time, peak, and variation or ratio decide.
        {{.frames = 50, .voiced_ms = 400, .peak = 0.2f, .noise = 0.01f, .ratio = 20, .variation = 0.1f}, true, false},
        {{.frames = 50, .voiced_ms = 119, .peak = 0.2f, .noise = 0.01f, .ratio = 20, .variation = 0.9f}, false, false},
        {{.frames = 50, .voiced_ms = 120, .peak = 0.015f, .noise = 0.001f, .ratio = 15, .variation = 0.9f},
         false,
         false},
        {{.frames = 50, .voiced_ms = 120, .peak = 0.2f, .noise = 0.1f, .ratio = 6, .variation = 0.35f}, false, false},
        {{.frames = 50, .voiced_ms = 120, .peak = 0.2f, .noise = 0.1f, .ratio = 2, .variation = 0.36f}, true, true},
        // Speech, but quiet (peak below 0.03) or noisy (below 12 dB) or no noise figure.
        {{.frames = 50, .voiced_ms = 400, .peak = 0.029f, .noise = 0.001f, .ratio = 29, .variation = 0.5f}, true, true},
        {{.frames = 50, .voiced_ms = 400, .peak = 0.2f, .noise = 0.06f, .ratio = 7, .variation = 0.5f}, true, true},
        {{.frames = 50, .voiced_ms = 400, .peak = 0.2f, .noise = 0.0f, .ratio = 7, .variation = 0.5f}, true, true},
        // Fewer than 4 frames: the peak alone decides.
        {{.frames = 3, .voiced_ms = 0, .peak = 0.051f, .noise = 0.001f, .ratio = 51, .variation = 0}, true, false},
        {{.frames = 3, .voiced_ms = 60, .peak = 0.05f, .noise = 0.001f, .ratio = 50, .variation = 1}, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(metrics::holds_speech(cases[i].f), cases[i].speech) << "case " << i;
        EXPECT_EQ(metrics::poor_audio(cases[i].f), cases[i].poor) << "case " << i;
    }
}

}  // namespace metrics_test
