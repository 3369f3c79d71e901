// The dispatcher on the headless application with the scripted audio
// layer: trigger lines in, takes, events and handed-off work out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "store/metrics.hpp"
#include "base/channel.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/take_dispatch.hpp"
#include "framework/headless/headless.hpp"
#include "framework/lifeline.hpp"
#include "os/hotkey.hpp"
#include "peers/account_service.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "store/settings.hpp"
#include "support/take_state.hpp"
#include "support/test_support.hpp"
#include "vocab/learning.hpp"

namespace hotkey_dispatch_test {

using Json = nlohmann::json;
using platform::audio::FakeAudio;
using test_support::ScopedEnv;

std::string mic(Json source, std::int64_t frames, double pace) {
    Json device = {{"name", "Mic"},    {"rate", 16000},    {"channels", 1}, {"block_frames", 160},
                   {"source", source}, {"frames", frames}, {"pace", pace}};
    return Json{{"default", "Mic"}, {"devices", Json::array({device})}}.dump();
}

class HotkeyDispatchTest : public ::testing::Test {
protected:
    HotkeyDispatchTest() {
        for (const char* e : {"pill:state", "dictation:start", "dictation:stop", "command:start", "command:stop",
                              "handsfree:start", "handsfree:stop"})
            app_.app().add_page_listener("pill", e);
        std::lock_guard lock(metrics::CURRENT.mutex);
        metrics::CURRENT.record.reset();
    }
    ~HotkeyDispatchTest() override {
        finish();
        workers::wait_all();
    }

    framework::App& app() { return app_.app(); }
    bool recording() { return app().state<hotkey::HotkeyTap>().recording.load(); }

    void start(std::string_view devices) {
        audio_ = std::make_unique<FakeAudio>(devices);
        use_ = std::make_unique<platform::Backends<platform::audio::Audio>::Use>(*audio_);
        auto [tx, rx] = channel::make<std::string>();
        tx_ = std::move(tx);
        thread_ = std::thread(
            [line = lifeline::of(app()), rx = std::move(rx)]() mutable { take_dispatch::run(line, std::move(rx)); });
    }
    void send(std::string line) { ASSERT_TRUE(tx_->send(std::move(line))); }
    // Closes the channel and waits for the dispatcher (every line handled).
    void finish() {
        tx_.reset();
        if (thread_.joinable()) thread_.join();
        workers::wait_all();
    }
    // Waits until the dispatcher holds a take and the device has delivered all.
    void wait_recording() {
        for (int i = 0; i < 500 && !recording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(recording());
        ASSERT_TRUE(audio_->wait_drained(std::chrono::seconds(20)));
    }
    std::vector<std::string> heard() {
        app_.wait_idle();
        std::vector<std::string> out;
        for (const auto& e : app_.window("pill").events())
            out.push_back(
                e.event == "pill:state"
                    ? "pill:" + e.payload["state"].get<std::string>() + "/" +
                          (e.payload["detail"].is_null() ? std::string("-") : e.payload["detail"].get<std::string>())
                    : e.event);
        return out;
    }
    metrics::Dictation last_record() {
        // The finished record went to metrics.jsonl; read its last line.
        const auto text = test_support::read_text(app().data_dir() / "metrics.jsonl");
        metrics::Dictation d;
        const auto end = text.find_last_of('\n', text.size() - 2);
        const Json j = Json::parse(text.substr(end == std::string::npos ? 0 : end + 1));
        d.outcome = j["outcome"];
        if (!j["dead_mic"].is_null()) d.dead_mic = j["dead_mic"].get<std::string>();
        return d;
    }

    test_support::TempDir dir_{"dispatch"};
    ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    ScopedEnv metrics_{"CORVOLIN_METRICS", "1"};
    test_support::FakeKeyring keyring_;  // nobody signed in: a take ends at the sign-in check
    framework::testing::HeadlessApp app_{framework::testing::test_description(), [](framework::Builder& b) {
                                             test_support::manage_take_state(b);
                                             b.manage(std::make_shared<hotkey::HotkeyTap>());
                                         }};
    std::unique_ptr<FakeAudio> audio_;
    std::unique_ptr<platform::Backends<platform::audio::Audio>::Use> use_;
    std::optional<channel::Sender<std::string>> tx_;
    std::thread thread_;
    diag::Capture lines_;
};

TEST_F(HotkeyDispatchTest, DictationTakeIsHandedToThePipeline) {
    start(mic(Json{{"sine", {{"hz", 300}, {"amplitude", 0.3}}}}, 16000, 0));
    const auto watch = learn::WATCH_GEN.load();
    const auto gen = DICTATION_GEN.load();
    send("FN_DOWN");
    wait_recording();
    send("FN_UP");
    finish();
    EXPECT_FALSE(recording());
    EXPECT_EQ(learn::WATCH_GEN.load(), watch + 1);
    EXPECT_EQ(DICTATION_GEN.load(), gen + 1);
    // The pipeline ran (and stopped at the sign-in check).
    EXPECT_EQ(heard(), (std::vector<std::string>{"dictation:start", "dictation:stop",
                                                 "pill:error/Sign in to CorvoLin to dictate"}));
    EXPECT_EQ(last_record().outcome, "error");
    const auto out = lines_.out_lines();
    EXPECT_EQ(out.front(), "[hotkey] FN_DOWN");
    bool first_audio = false;
    for (const auto& l : out) first_audio |= l.starts_with("[timing] first audio: ");
    EXPECT_TRUE(first_audio);
}

TEST_F(HotkeyDispatchTest, SilentMicFromTheStartIsDeadAndNotTranscribed) {
    // 800 blocks of digital zero: nothing heard in more than 750 callbacks.
    start(mic("zeros", 800 * 160, 0));
    send("FN_DOWN");
    wait_recording();
    send("FN_UP");
    finish();
    EXPECT_EQ(heard(),
              (std::vector<std::string>{"dictation:start", "dictation:stop",
                                        "pill:error/No audio from your mic \xe2\x80\x94 check macOS mic permission"}));
    const auto rec = last_record();
    EXPECT_EQ(rec.dead_mic, "FromTheStart");
    const auto err = lines_.err_lines();
    EXPECT_NE(std::find(err.begin(), err.end(), "[capture] dead mic: FromTheStart"), err.end());
}

TEST_F(HotkeyDispatchTest, ShortSilentTakeCountsAsHealthy) {
    start(mic("zeros", 100 * 160, 0));
    send("FN_DOWN");
    wait_recording();
    send("FN_UP");
    finish();
    // Handed to the pipeline (which stops at the sign-in check).
    EXPECT_EQ(heard().back(), "pill:error/Sign in to CorvoLin to dictate");
}

TEST_F(HotkeyDispatchTest, OneTakeForAllRolesAndTheReleasingKeyDecides) {
    start(mic(Json{{"sine", {{"hz", 300}, {"amplitude", 0.3}}}}, 8000, 0));
    const auto watch = learn::WATCH_GEN.load();
    send("FN_DOWN");
    wait_recording();
    send("CMD_DOWN");  // ignored: a take is held
    send("CMD_UP");    // ends the dictation take: command mode gets it
    send("FN_UP");     // nothing left to end
    send("READY");
    send("");
    send("SOMETHING_ELSE");
    finish();
    EXPECT_EQ(learn::WATCH_GEN.load(), watch + 1);
    // Command mode stops at the sign-in check.
    EXPECT_EQ(heard(), (std::vector<std::string>{"dictation:start", "command:stop",
                                                 "pill:error/Sign in to CorvoLin to dictate"}));
    std::vector<std::string> hotkey_lines;
    for (const auto& l : lines_.out_lines())
        if (l.starts_with("[hotkey] ") && !l.starts_with("[hotkey] context ")) hotkey_lines.push_back(l);
    EXPECT_EQ(hotkey_lines,
              (std::vector<std::string>{"[hotkey] FN_DOWN", "[hotkey] CMD_DOWN (command mode)",
                                        "[hotkey] already recording \xe2\x80\x94 ignoring start", "[hotkey] CMD_UP",
                                        "[hotkey] FN_UP", "[hotkey] hotkey-tap monitor active",
                                        "[hotkey] listener: SOMETHING_ELSE"}));
}

TEST_F(HotkeyDispatchTest, MicFailureAtAPressEndsTheTake) {
    start(R"({"devices": []})");  // no input device at all
    send("FN_DOWN");
    send("EDIT_DOWN");
    send("EDIT_UP");  // nothing to end
    send("AGENT_DOWN");
    finish();
    EXPECT_EQ(heard(), (std::vector<std::string>{"pill:error/Mic unavailable", "pill:error/Mic unavailable",
                                                 "pill:error/Mic unavailable"}));
    EXPECT_EQ(last_record().outcome, "mic_error");  // only the dictation press keeps a record
    EXPECT_FALSE(recording());
    std::size_t failures = 0;
    for (const auto& l : lines_.err_lines()) failures += l.starts_with("[capture] start failed: ");
    EXPECT_EQ(failures, 3u);
}

// A streaming session opened at a press whose microphone fails is closed
// again at once, not left in LiveStream until the next press.
TEST_F(HotkeyDispatchTest, SessionOfAFailedPressIsClosed) {
    peers::AccountService service;
    ScopedEnv base("CORVOLIN_SYNC_BASE", service.base_url());
    ASSERT_TRUE(auth::save(app(), {"tok.dispatch-1", Json{{"id", "u1"}}}));
    service.issue_stream_token("st-1", "model-1", "ws://127.0.0.1:9/stream");
    settings::Settings s;
    s.streaming = true;
    ASSERT_TRUE(settings::save(app().data_dir(), s));
    start(R"({"devices": []})");
    send("FN_DOWN");
    finish();
    auto& live = app().state<LiveStream>();
    std::lock_guard lock(live.mutex);
    EXPECT_FALSE(live.session);
}

TEST_F(HotkeyDispatchTest, ALineAfterTheApplicationHasGoneEndsTheDispatcher) {
    auto line = std::make_shared<lifeline::Lifeline>(app());
    line->end();
    auto [tx, rx] = channel::make<std::string>();
    ASSERT_TRUE(tx.send("FN_DOWN"));
    // Returns though a sender is still open, and takes nothing.
    take_dispatch::run(line, std::move(rx));
    EXPECT_FALSE(recording());
    EXPECT_EQ(heard(), std::vector<std::string>{});
}

}  // namespace hotkey_dispatch_test
