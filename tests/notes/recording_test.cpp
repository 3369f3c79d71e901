#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "app/commands.hpp"
#include "app/recording_commands.hpp"
#include "framework/headless/headless.hpp"
#include "notes/dock.hpp"
#include "notes/meeting_record.hpp"
#include "notes/notes_state.hpp"
#include "notes/library.hpp"
#include "notes/recorder.hpp"
#include "peers/rt_speech_peer.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "notes/recording_fixtures.hpp"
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


using recording_fixtures::any_sound;
using recording_fixtures::SINE_MONITOR;
using recording_fixtures::with_monitor;

TEST_F(NotesRecordingPeerTest, FarEndFromTheMonitorOrMicrophoneAlone) {
    perms_.set_screen_capture(true);
    // Every 25th block with sound on a connection is answered with a final
    // piece of voice 2 (pieces that come before the recording is installed
    // are not kept, so one is not enough).
    struct Heard {
        std::mutex mu;
        std::map<std::size_t, std::size_t> blocks;  // sound blocks by connection
    };
    auto heard = std::make_shared<Heard>();  // the peer may hear more after the test
    peer_.on_message([heard](std::size_t index, bool binary, const std::string& data) {
        std::vector<peers::RtReply> out;
        if (!binary) return out;
        if (data.empty()) {
            out.push_back(peers::RtReply::text(R"({"tokens":[],"finished":true})"));
        } else if (any_sound(data)) {
            std::lock_guard lock(heard->mu);
            if (++heard->blocks[index] % 25 == 0)
                out.push_back(peers::RtReply::text(
                    R"({"tokens":[{"text":"far words","is_final":true,"speaker":"2"},{"text":"<end>"}]})"));
        }
        return out;
    });
    struct Case {
        const char* name;
        std::string description;
        bool far;
        std::vector<json> sysaudio;
    };
    const std::vector<Case> cases{
        {"a working monitor", with_monitor(SINE_MONITOR), true, {}},
        {"no default output",
         with_monitor(R"("x": 0)"),
         false,
         {json{{"message", "System audio needs macOS 14.4 or later"}, {"ok", false}}}},
        {"a monitor that cannot be built",
         with_monitor(R"("monitor": {"name": "Speakers.monitor", "rate": 48000, "build_error": "busy"})"),
         false,
         {json{{"message", "couldn't create the capture device: busy"}, {"ok", false}}}},
    };
    for (const auto& c : cases) {
        audio_.set_description(c.description);
        app_->window("main").clear_records();
        auto started = invoke("notes_start", json{{"title", c.name}});
        ASSERT_TRUE(started) << c.name << ": " << started.error();
        app_->wait_idle();
        EXPECT_EQ(app_->window("main").payloads("notes:sysaudio"), c.sysaudio) << c.name;
        auto* st = app().try_state<notes::NotesState>().get();
        std::shared_ptr<notes::PcmBuffer> far_pcm;
        {
            std::lock_guard lock(st->mutex);
            ASSERT_TRUE(st->active);
            EXPECT_EQ(st->active->far.has_value(), c.far) << c.name;
            far_pcm = st->active->far_pcm;
        }
        if (c.far) {
            // The far end's sound reaches the "Them" session only and comes
            // back as a piece on the "Them" channel.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            std::optional<json> piece;
            while (!piece && std::chrono::steady_clock::now() < deadline) {
                const json live = *invoke("notes_current");
                for (const auto& s : live["segments"]) piece = s;
                if (!piece) std::this_thread::sleep_for(20ms);
            }
            ASSERT_TRUE(piece) << c.name;
            EXPECT_EQ((*piece)["text"], "far words");
            EXPECT_EQ((*piece)["slot"], 1000);
            std::lock_guard lock(far_pcm->mutex);
            EXPECT_TRUE(any_sound(std::string(far_pcm->bytes.begin(), far_pcm->bytes.end())))
                << "the far end is recorded";
        } else {
            // The microphone alone goes on: its clock runs.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while ((*invoke("notes_current"))["duration_ms"].get<std::uint64_t>() < 100 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            EXPECT_GE((*invoke("notes_current"))["duration_ms"].get<std::uint64_t>(), 100u) << c.name;
        }
        auto stopped = invoke("notes_stop");
        ASSERT_TRUE(stopped) << c.name << ": " << stopped.error();
        if (c.far) {
            ASSERT_FALSE((*stopped)["segments"].empty());
            for (const auto& piece : (*stopped)["segments"])
                EXPECT_EQ(piece["slot"], 1002) << "the far end's voice 2 settles on 1002";
        }
        std::lock_guard lock(far_pcm->mutex);
        EXPECT_EQ(far_pcm->bytes.empty(), !c.far) << c.name;
    }
    // Only the monitor's connection heard sound; the microphone's zeros
    // stayed zeros.
    std::size_t with_sound = 0;
    for (const auto& conn : peer_.connections()) with_sound += any_sound(conn.audio) ? 1 : 0;
    EXPECT_EQ(with_sound, 1u);
    std::lock_guard lock(heard->mu);
    EXPECT_EQ(heard->blocks.size(), 1u);
}

using test_support::read_text;

TEST_F(NotesRecordingPeerTest, TheStopLaysTheWindowOverTheVoicesWritesTheLogAndSaves) {
    recording_fixtures::ZoomDesktop desktop;
    perms_.set_accessibility(true);
    auto started = invoke("notes_start", json{{"title", "Weekly"}});
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["id"];
    const auto file = app().data_dir() / "meetings" / id / "speakers.observations.ndjson";

    // The observer's first reading is in once its reads go quiet (it reads
    // a few attributes, then sleeps a quarter of a second).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int quiet = 0, last = -1;
    while (quiet < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const int now = desktop.ax->reads();
        quiet = (now > 0 && now == last) ? quiet + 1 : 0;
        last = now;
    }
    ASSERT_EQ(quiet, 5) << "the observer never read the window";
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before the stop";
    EXPECT_FALSE(notes::get(app(), id)) << "nothing is saved before the stop";

    // The owner talks, then the far end (voice 1) after the reading.
    const auto now_ms = (*invoke("notes_current"))["duration_ms"].get<std::uint64_t>();
    final_on("You", "4", now_ms + 1000);
    final_on("Them", "1", now_ms + 4000);
    auto stopped = invoke("notes_stop");
    ASSERT_TRUE(stopped) << stopped.error();

    EXPECT_EQ((*stopped)["participants"], json({"Ana", "Ben", "Carla"})) << "the roster, the owner already in it";
    const auto& people = (*stopped)["speaker_map"]["people"];
    EXPECT_EQ(people["p_self"]["name"], "Ben");
    EXPECT_EQ(people["p_dom_1001"]["name"], "Ana");
    EXPECT_EQ(people["p_dom_1001"]["origin"], "dom");
    EXPECT_EQ((*stopped)["speaker_map"]["assignments"]["1001"]["dom"], "p_dom_1001");

    // The log is on disk next to the meeting, and the meeting in the library.
    const std::string ndjson = read_text(file);
    ASSERT_FALSE(ndjson.empty());
    std::istringstream lines(ndjson);
    std::string meta;
    std::getline(lines, meta);
    EXPECT_EQ(json::parse(meta)["meta"]["sessionId"], id);
    EXPECT_EQ(json::parse(meta)["meta"]["platform"], "zoom");
    EXPECT_NE(ndjson.find(R"({"participant":{"name":"Ana","pid":"p1"}})"), std::string::npos) << ndjson;
    EXPECT_NE(ndjson.find(R"({"obs":{"speaking":["p1"])"), std::string::npos) << ndjson;
    auto saved = notes::get(app(), id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->participants, (std::vector<std::string>{"Ana", "Ben", "Carla"}));
    EXPECT_EQ(saved->speaker_map.people.at("p_dom_1001").name, "Ana");
}

}  // namespace recording_test
