#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "app/commands.hpp"
#include "app/recording_commands.hpp"
#include "framework/headless/headless.hpp"
#include "notes/dock.hpp"
#include "notes/meeting_record.hpp"
#include "notes/notes_state.hpp"
#include "notes/recorder.hpp"
#include "peers/rt_speech_peer.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "support/test_support.hpp"

namespace recording_test {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::permissions::Permission;
using test_support::ScopedEnv;

const char* MIC_ONLY = R"({"default": "Mic", "devices": [{"name": "Mic", "rate": 16000,
    "source": {"sine": {"hz": 200, "amplitude": 0.3}}, "block_frames": 160}]})";

class NotesRecordingPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        perms_.set_microphone(Permission::granted);
        perms_.set_accessibility(false);
        peer_.on_message([](std::size_t, bool binary, const std::string& data) {
            std::vector<peers::RtReply> out;
            if (binary && data.empty()) out.push_back(peers::RtReply::text(R"({"tokens":[],"finished":true})"));
            return out;
        });
        app_.emplace(framework::testing::test_description(), [](framework::Builder& b) {
            commands::register_recording_commands();
            b.invoke_handler(commands::dispatch);
            b.manage(std::make_shared<notes::NotesState>());
        });
        for (const char* e : {"notes:recording", "notes:stopped", "notes:sysaudio", "notes:speakers", "notes:asr"})
            app().add_page_listener("main", e);
    }
    void TearDown() override {
        if (notes::current(app())) (void)notes::stop(app());
        app_.reset();
        std::lock_guard lock(notes::PRIOR_GEOMETRY.mutex);
        notes::PRIOR_GEOMETRY.geometry.reset();
    }
    framework::App& app() { return app_->app(); }
    std::expected<json, std::string> invoke(const char* command, json args = json::object()) {
        return app_->invoke("main", command, std::move(args));
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : app_->window("main").events()) out.push_back(e.event);
        return out;
    }
    void final_on(const std::string& channel, const std::string& speaker, std::uint64_t at) {
        notes::soniox::Event e = notes::soniox::Event::final_piece("words " + speaker, speaker, "en", at, 0.9f, 0);
        notes::on_soniox_event(app(), e, channel);
    }

    test_support::TempDir dir_{"recording"};
    ScopedEnv xdg_{"XDG_DATA_HOME", dir_.string()};
    ScopedEnv soniox_{"SONIOX_API_KEY", "sk"};
    ScopedEnv gemini_{"GEMINI_API_KEY", "gk"};
    // The analysis after a stop reaches no service beyond this machine.
    ScopedEnv gemini_base_{"CORVOLIN_GEMINI_BASE", "http://127.0.0.1:9"};
    ScopedEnv batch_base_{"CORVOLIN_SONIOX_API_BASE", "http://127.0.0.1:9"};
    ScopedEnv notes_base_{"CORVOLIN_NOTES_BASE", std::nullopt};
    peers::RtSpeechPeer peer_;
    ScopedEnv base_{"CORVOLIN_SONIOX_RT_BASE", peer_.base()};
    platform::permissions::FakePermissions perms_;
    platform::permissions::Use perms_use_{perms_};
    platform::audio::FakeAudio audio_{MIC_ONLY};
    platform::Backends<platform::audio::Audio>::Use audio_use_{audio_};
    std::optional<framework::testing::HeadlessApp> app_;
};

TEST_F(NotesRecordingPeerTest, StartRefusesInOrderAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        json args;
        std::string error;
    };
    std::optional<ScopedEnv> unset;
    std::vector<Case> cases{
        {"microphone not asked yet", [&] { perms_.set_microphone(Permission::undetermined); }, json::object(),
         "mic_permission_needed"},
        {"microphone denied, before the keys",
         [&] {
             perms_.set_microphone(Permission::denied);
             unset.emplace("GEMINI_API_KEY", std::nullopt);
         },
         json::object(), "mic_permission_denied"},
        {"no summary key", [&] { unset.emplace("GEMINI_API_KEY", std::nullopt); }, json::object(),
         "No GEMINI_API_KEY configured — add it to .env and restart"},
        {"no speech key", [&] { unset.emplace("SONIOX_API_KEY", std::nullopt); }, json::object(),
         "No SONIOX_API_KEY configured — add it to .env and restart"},
        {"no microphone", [&] { audio_.set_description(R"({"devices": []})"); }, json::object(),
         "Couldn't open the microphone: "},
    };
    for (const auto& c : cases) {
        perms_.set_microphone(Permission::granted);
        audio_.set_description(MIC_ONLY);
        unset.reset();
        c.arrange();
        auto r = invoke("notes_start", c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        EXPECT_EQ(invoke("notes_current").value_or(json("x")), json(nullptr)) << c.name;
    }
    auto wrong = invoke("notes_start", json{{"title", 7}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("invalid args `title` for command `notes_start`")) << wrong.error();
    EXPECT_EQ(audio_.open_streams(), 0u);
    EXPECT_EQ(invoke("notes_stop").error(), "No meeting is recording");
    EXPECT_EQ(invoke("notes_set_paused", json{{"paused", true}}).error(), "No meeting is recording");
}

TEST_F(NotesRecordingPeerTest, RecordsSettlesAndStops) {
    auto started = invoke("notes_start");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["title"], "Untitled meeting");
    EXPECT_EQ(invoke("notes_start", json{{"title", "again"}}).error(), "A meeting is already recording");
    const std::vector<json> no_far{json{{"message", "System audio needs macOS 14.4 or later"}, {"ok", false}}};
    app_->wait_idle();
    EXPECT_EQ(app_->window("main").payloads("notes:sysaudio"), no_far);
    EXPECT_TRUE(notes::is_docked());

    // Live pieces: microphone voices 3, 3, 5; far-end voices 1 and 2.
    final_on("You", "3", 10);
    final_on("Them", "1", 20);
    final_on("You", "3", 30);
    final_on("Them", "+2", 40);
    final_on("You", "5", 50);
    auto live = invoke("notes_current");
    ASSERT_TRUE(live && live->is_object());
    ASSERT_EQ((*live)["segments"].size(), 5u);
    EXPECT_EQ((*live)["segments"][1]["slot"], 1000);
    EXPECT_EQ((*live)["segments"][1]["speaker"], "Them");

    // Paused, the transcript clock stands still while the microphone runs on.
    ASSERT_TRUE(peer_.wait_for_audio(0, 3200, 10s));
    EXPECT_EQ(invoke("notes_set_paused", json{{"paused", true}}), json(true));
    EXPECT_EQ(invoke("notes_is_paused"), json(true));
    auto before = (*invoke("notes_current"))["duration_ms"].get<std::uint64_t>();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ((*invoke("notes_current"))["duration_ms"].get<std::uint64_t>(), before);

    auto stopped = invoke("notes_stop");
    ASSERT_TRUE(stopped) << stopped.error();
    std::vector<std::uint32_t> slots;
    for (const auto& s : (*stopped)["segments"]) slots.push_back(s["slot"].get<std::uint32_t>());
    EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 1001, 0, 1002, 5}));
    // The stop posts its event to the main loop; let that run before counting what windows saw.
    app_->wait_idle();
    auto payloads = app_->window("main").payloads("notes:stopped");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], *stopped);
    auto names = event_names();
    names.erase(std::remove(names.begin(), names.end(), "notes:asr"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes:sysaudio", "notes:recording", "notes:speakers", "notes:recording",
                                               "notes:stopped"}));
    EXPECT_EQ(app_->window("main").payloads("notes:recording"),
              (std::vector<json>{json{{"active", true}}, json{{"active", false}}}));
    EXPECT_TRUE(notes::is_docked());
    EXPECT_EQ(invoke("notes_current"), json(nullptr));
}

TEST_F(NotesRecordingPeerTest, TwoStartsAtOnceMakeOneRecording) {
    std::promise<void> go;
    auto gate = go.get_future().share();
    auto one = std::async(std::launch::async, [&] {
        gate.wait();
        return notes::start(app(), std::string("a"));
    });
    auto two = std::async(std::launch::async, [&] {
        gate.wait();
        return notes::start(app(), std::string("b"));
    });
    go.set_value();
    auto a = one.get();
    auto b = two.get();
    ASSERT_NE(a.has_value(), b.has_value());
    EXPECT_EQ((a ? b : a).error(), "A meeting is already recording");
    EXPECT_EQ(audio_.open_streams(), 1u);
    ASSERT_TRUE(notes::stop(app()));
}

}  // namespace recording_test
