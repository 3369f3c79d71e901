// Recordings killed with SIGKILL at random moments: while recording, while
// stopping and while the analysis saves. A child process (this program,
// running the disabled child test) records, stops, analyses and undocks in a
// loop against peers of its own, telling the parent on fd 3 what it has done;
// the parent kills it and reads what is left on disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/recording_commands.hpp"
#include "app/window_state.hpp"
#include "base/clk.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "notes/dock.hpp"
#include "notes/meeting_record.hpp"
#include "notes/notes_state.hpp"
#include "notes/recorder.hpp"
#include "notes/recording_fixtures.hpp"
#include "peers/batch_speech_peer.hpp"
#include "peers/llm_peer.hpp"
#include "peers/rt_speech_peer.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "platform/fake/workspace_fake.hpp"
#include "platform/workspace.hpp"
#include "support/test_support.hpp"

namespace recording_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ScopedEnv;

constexpr int REPORT_FD = 3;
constexpr const char* CHILD_TEST = "RecordingKillPeerTest.DISABLED_Child";
constexpr const char* SUMMARY_TITLE = "Killed and kept";

// Every delay of the program a twentieth as long, so a stop's analysis (which
// polls its jobs every 2 s) takes a fraction of a second.
class FastClock final : public clk::Clock {
public:
    clk::MonoTime now() override { return clk::real().now(); }
    clk::WallTime wall_now() override { return clk::real().wall_now(); }
    void sleep_for(clk::Duration d) override { clk::real().sleep_for(d / 20); }
    bool sleep_for(clk::Duration d, clk::Interrupt& interrupt) override {
        return clk::real().sleep_for(d / 20, interrupt);
    }
};

void report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(REPORT_FD, text.data(), text.size());
}

// The child: records, stops, waits for the analysis (which saves three times:
// the refined transcript, the names, the summary), undocks, again and again
// (once with CORVOLIN_KILL_ONCE set). Its lines: "ready", "started ID",
// "docked X Y W H", "stopping ID", "stopped ID", "analysed ID", "undocked".
TEST(RecordingKillPeerTest, DISABLED_Child) {
    if (!std::getenv("CORVOLIN_KILL_CHILD")) GTEST_SKIP() << "run by RecordingKillPeerTest.TwentyKills";
    const bool once = std::getenv("CORVOLIN_KILL_ONCE") != nullptr;

    FastClock fast;
    clk::Use use_clock(fast);
    peers::RtSpeechPeer live;
    // Every 100th block is answered with a final piece.
    std::atomic<std::size_t> blocks{0};
    live.on_message([&](std::size_t, bool binary, const std::string& data) {
        std::vector<peers::RtReply> out;
        if (binary && data.empty()) out.push_back(peers::RtReply::text(R"({"tokens":[],"finished":true})"));
        if (binary && !data.empty() && ++blocks % 100 == 0)
            out.push_back(peers::RtReply::text(
                R"({"tokens":[{"text":"live words","is_final":true,"speaker":"1"},{"text":"<end>"}]})"));
        return out;
    });
    peers::BatchSpeechPeer batch("sk-kill");
    batch.set_tokens(
        {json::array(
             {json{{"text", "Hi, I'm Ana."}, {"speaker", 1}, {"start_ms", 0}, {"end_ms", 400}, {"language", "en"}}})
             .dump()});
    peers::LlmPeer llm("gk-kill");
    llm.set_fallback("gemini-3.1-flash-lite",
                     peers::LlmAnswer::ok(R"({"speakers":[{"slot":0,"name":"Ana","evidence":"Hi, I'm Ana."}]})"));
    llm.set_fallback("gemini-3.6-flash", peers::LlmAnswer::ok(json{
                                             {"title", SUMMARY_TITLE},
                                             {"overview", "Words were said."},
                                             {"key_points", json::array()},
                                             {"decisions", json::array()},
                                             {"action_items", json::array()},
                                             {"participants",
                                              json::array()}}.dump()));
    ScopedEnv rt("CORVOLIN_SONIOX_RT_BASE", live.base()), api("CORVOLIN_SONIOX_API_BASE", batch.base_url()),
        gemini("CORVOLIN_GEMINI_BASE", llm.base_url()), soniox_key("SONIOX_API_KEY", "sk-kill"),
        gemini_key("GEMINI_API_KEY", "gk-kill"), notes_base("CORVOLIN_NOTES_BASE", std::nullopt);

    platform::permissions::FakePermissions perms;
    perms.set_microphone(platform::permissions::Permission::granted);
    perms.set_accessibility(true);
    perms.set_screen_capture(true);
    platform::permissions::Use use_perms(perms);
    // Fed ten times faster than real time: 150 ms make a recording long
    // enough (over a second a channel) for the analysis to take it.
    platform::audio::FakeAudio audio(R"({"default": "Mic", "devices": [{"name": "Mic", "rate": 16000, "pace": 10,
        "source": {"sine": {"hz": 200, "amplitude": 0.3}}, "block_frames": 160}],
        "monitor": {"name": "Speakers.monitor", "rate": 48000, "block_frames": 480, "pace": 10,
          "source": {"sine": {"hz": 300, "amplitude": 0.3}}}})");
    platform::Backends<platform::audio::Audio>::Use use_audio(audio);
    recording_fixtures::ZoomDesktop desktop;
    platform::workspace::FakeWorkspace screens;
    auto screen = platform::workspace::FakeWorkspace::screen(0, 0, 1440, 900);
    screen.work_area = platform::workspace::Rect{0, 30, 1440, 870};
    screens.set_screens(std::vector<platform::workspace::Screen>{screen});
    platform::workspace::Use use_screens(screens);

    framework::App* built = nullptr;
    framework::testing::HeadlessApp app(framework::testing::test_description(), [&built](framework::Builder& b) {
        commands::register_recording_commands();
        b.invoke_handler(commands::dispatch);
        b.manage(std::make_shared<notes::NotesState>());
        // The user's moves and resizes save the frame, as in the program.
        b.on_window_event([&built](framework::Window& w, const framework::WindowEvent& e) {
            if (built && w.label() == "main" &&
                (e.kind == framework::WindowEventKind::Moved || e.kind == framework::WindowEventKind::Resized))
                window_state::save_now(*built);
        });
    });
    built = &app.app();
    auto nudge = [&] {
        framework::WindowEvent moved{framework::WindowEventKind::Moved, {}, {}};
        moved.position = app.window("main").outer_position();
        app.backend().fire_window_event("main", moved);
    };
    nudge();
    report("ready");
    do {
        auto started = notes::start(app.app(), std::nullopt);
        ASSERT_TRUE(started) << started.error();
        report("started " + started->id);
        app.wait_idle();
        const auto pos = app.window("main").outer_position();
        const auto size = app.window("main").outer_size();
        report("docked " + std::to_string(pos.x) + " " + std::to_string(pos.y) + " " + std::to_string(size.width) +
               " " + std::to_string(size.height));
        nudge();  // a move of the docked window saves nothing
        std::this_thread::sleep_for(150ms);
        report("stopping " + started->id);
        auto stopped = notes::stop(app.app());
        ASSERT_TRUE(stopped) << stopped.error();
        report("stopped " + stopped->id);
        ASSERT_TRUE(workers::wait_all_for(20s));
        report("analysed " + stopped->id);
        ASSERT_TRUE(app.invoke("main", "notes_undock", json::object()));
        app.wait_idle();
        nudge();
        report("undocked");
    } while (!once);
}

// What the child said, read from the pipe.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
    std::vector<std::string> lines;

    // Reads until a line starting with `prefix` came (true) or `timeout`
    // passed or the pipe closed (false).
    bool read_until(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t seen = 0;
        for (;;) {
            for (; seen < lines.size(); ++seen)
                if (!prefix.empty() && lines[seen].starts_with(prefix)) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
                lines.push_back(buffer.substr(0, nl));
        }
    }
    void drain() { read_until("", 0ms); }
};

// The child's output goes to `log`.
Child spawn(bool once, const fs::path& log) {
    static const std::string self = fs::read_symlink("/proc/self/exe").string();
    static const std::string filter = std::string("--gtest_filter=") + CHILD_TEST;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::optional<ScopedEnv> one;
    if (once) one.emplace("CORVOLIN_KILL_ONCE", "1");
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                            const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], REPORT_FD);
        if (fds[0] != REPORT_FD) ::close(fds[0]);
        if (fds[1] != REPORT_FD) ::close(fds[1]);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(out);
    return Child{pid, fds[0], {}, {}};
}

int finish(Child& c, bool kill) {
    if (kill) ::kill(c.pid, SIGKILL);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.drain();
    ::close(c.fd);
    return status;
}

std::vector<fs::path> named(const fs::path& root, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == name) out.push_back(it->path());
    return out;
}

using test_support::read_text;

TEST(RecordingKillPeerTest, TwentyKillsLeaveTheLibraryWholeAndTheNextRecordingWorks) {
    test_support::TempDir dir("recording-kill"), logs("recording-kill-logs");
    ScopedEnv data("XDG_DATA_HOME", dir.string()), child("CORVOLIN_KILL_CHILD", "1");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // Over all runs: each meeting's last stage seen, and every docked frame.
    std::map<std::string, std::string> stage;
    std::set<std::string> docked;
    std::size_t with_roster = 0;             // checks of a saved meeting with the window's roster
    std::size_t kills_in[4] = {0, 0, 0, 0};  // recording, stopping, analysing, after an analysis

    auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(named(dir.path(), "meetings.json.corrupt").empty()) << "the library was set aside as corrupt";
        const auto files = named(dir.path(), "meetings.json");
        ASSERT_LE(files.size(), 1u);
        std::map<std::string, json> saved;
        if (!files.empty()) {
            const json library = json::parse(read_text(files[0]), nullptr, false);
            ASSERT_FALSE(library.is_discarded()) << "meetings.json does not parse";
            ASSERT_TRUE(library.is_array());
            for (const auto& m : library) saved[m.at("id").get<std::string>()] = m;
        }
        for (const auto& [id, last] : stage) {
            const bool on_disk = saved.contains(id);
            const bool observed = !named(dir.path(), id).empty();
            if (last == "started") {
                EXPECT_FALSE(on_disk) << id << " was saved before its stop";
                EXPECT_FALSE(observed) << id << " has files before its stop";
                continue;
            }
            if (last == "stopping" && !on_disk) continue;  // killed inside the stop, before its save
            ASSERT_TRUE(on_disk) << id << " stopped but is not in the library";
            // Every reading of the window names a speaker, so a meeting that
            // got the window's roster has readings and their file, written
            // before the save. (On a busy machine the observer may not have
            // read the window before a quick stop.)
            if (!saved[id]["participants"].empty()) {
                EXPECT_EQ(saved[id]["participants"], json({"Ana", "Ben", "Carla"})) << id;
                EXPECT_TRUE(observed) << id << " was saved without its observation file";
                ++with_roster;
            }
            if (last == "analysed") {
                EXPECT_EQ(saved[id]["title"], SUMMARY_TITLE) << id << " lost its analysis";
                EXPECT_FALSE(saved[id]["summary"].is_null()) << id;
            }
        }
        for (const auto& f : named(dir.path(), "window.json")) {
            const auto g = window_state::parse(read_text(f));
            ASSERT_TRUE(g) << "window.json does not parse";
            EXPECT_FALSE(docked.contains(std::to_string(g->x) + " " + std::to_string(g->y) + " " +
                                         std::to_string(g->width) + " " + std::to_string(g->height)))
                << "window.json holds the docked frame";
        }
    };
    auto learn = [&](const Child& c) {
        for (const auto& line : c.lines) {
            const auto space = line.find(' ');
            const std::string word = line.substr(0, space);
            if (word == "docked") docked.insert(line.substr(space + 1));
            if (word == "started" || word == "stopping" || word == "stopped" || word == "analysed")
                stage[line.substr(space + 1)] = word;
        }
    };

    std::uniform_int_distribution<int> delay_ms(0, 700);
    for (int run = 0; run < 20; ++run) {
        Child c = spawn(false, logs.path() / "child.log");
        ASSERT_GT(c.pid, 0);
        ASSERT_TRUE(c.read_until("ready", 30s)) << "run " << run << ": the child did not come up:\n"
                                                << read_text(logs.path() / "child.log");
        c.read_until("\x01", std::chrono::milliseconds(delay_ms(random)));
        finish(c, true);
        learn(c);
        std::string last_stage = "none";
        for (const auto& line : c.lines)
            for (const char* word : {"started", "stopping", "stopped", "analysed"})
                if (line.starts_with(word)) last_stage = word;
        if (last_stage == "started") ++kills_in[0];
        if (last_stage == "stopping") ++kills_in[1];
        if (last_stage == "stopped") ++kills_in[2];
        if (last_stage == "analysed") ++kills_in[3];
        check("after run " + std::to_string(run));
    }

    // After all that, a recording runs through to its analysis.
    Child last = spawn(true, logs.path() / "child.log");
    ASSERT_GT(last.pid, 0);
    EXPECT_TRUE(last.read_until("undocked", 60s));
    const int status = finish(last, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n"
                                                               << read_text(logs.path() / "child.log");
    learn(last);
    check("after the last run");
    std::size_t analysed = 0;
    for (const auto& [id, last_stage] : stage) analysed += last_stage == "analysed" ? 1 : 0;
    EXPECT_GE(analysed, 1u);
    EXPECT_FALSE(docked.empty());
    EXPECT_GT(with_roster, 0u) << "no meeting got the window's roster: the observation file was never checked";
    EXPECT_EQ(named(dir.path(), "window.json").size(), 1u) << "the frame was never saved: nothing was checked";
    std::cout << "[kill] killed while recording " << kills_in[0] << ", while stopping " << kills_in[1]
              << ", while analysing " << kills_in[2] << ", after an analysis " << kills_in[3] << "; meetings "
              << stage.size() << "\n";
}

}  // namespace recording_kill_test
