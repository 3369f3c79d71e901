// A meeting recording's own cost, with both channels fed by the fake audio
// layer (a 48 kHz microphone and the default output's monitor) and the live
// sessions talking to a real-time speech peer in a process of its own:
// - BM_RecordingCpu: the process's CPU time over a stretch of idling and an
//   equal stretch of recording (CORVOLIN_REC_CPU_SECONDS, default 60), in per
//   cent of one core; the goal is at most 2 above the idle figure.
// - BM_RecordingRss: a long recording fed faster than real time
//   (CORVOLIN_REC_AUDIO_SECONDS of audio, default two hours, at 20x) and the
//   growth of the resident set beyond the two recordings it holds; the goal
//   is at most 20 MB.
// - BM_RecordingFloor: what the live feed's wake-ups and sends alone cost on
//   this machine, to read the first against.
// One run each: --benchmark_filter=Recording
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/recording_commands.hpp"
#include "base/diag.hpp"
#include "framework/headless/headless.hpp"
#include "notes/notes_state.hpp"
#include "notes/recorder.hpp"
#include "peers/rt_speech_peer.hpp"
#include "platform/backends.hpp"
#include "platform/fake/audio_fake.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "support/test_support.hpp"

namespace recording_bench {

using namespace std::chrono_literals;
using test_support::ScopedEnv;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

// The real-time peer in a child process, so that neither its CPU nor the
// audio it keeps counts against the recording. It answers the end of audio
// and nothing else (an instant peer: no scripted delay). Its threads are
// batch threads: woken by a frame, they do not preempt the sender on its own
// CPU, which would charge the program a second switch per frame that a
// service on another machine never causes.
class PeerProcess {
public:
    PeerProcess() {
        int up[2], hold[2];
        if (::pipe(up) != 0 || ::pipe(hold) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(hold[1]);
            sched_param param{};
            (void)::sched_setscheduler(0, SCHED_BATCH, &param);
            {
                peers::RtSpeechPeer peer;
                peer.on_message([](std::size_t, bool binary, const std::string& data) {
                    std::vector<peers::RtReply> out;
                    if (binary && data.empty()) out.push_back(peers::RtReply::text(R"({"tokens":[],"finished":true})"));
                    return out;
                });
                const std::string base = peer.base() + "\n";
                (void)!::write(up[1], base.data(), base.size());
                char c;
                while (::read(hold[0], &c, 1) > 0) {}
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char c;
        while (::read(up[0], &c, 1) == 1 && c != '\n') base_ += c;
        ::close(up[0]);
    }
    ~PeerProcess() {
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    const std::string& base() const { return base_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    std::string base_;
};

// Forked once, before the first rig starts any thread of the program.
PeerProcess& peer_process() {
    static PeerProcess peer;
    return peer;
}

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// What one thread used: its name, CPU time and the times it was put on a CPU
// (about its wake-ups).
struct ThreadUse {
    std::string name;
    std::uint64_t ns = 0;
    std::uint64_t runs = 0;
};

// Every live thread of the process, by thread id.
std::map<std::string, ThreadUse> thread_use() {
    std::map<std::string, ThreadUse> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm"), sched(task.path() / "schedstat");
        ThreadUse use;
        std::uint64_t waited = 0;
        if (!std::getline(comm, use.name) || !(sched >> use.ns >> waited >> use.runs)) continue;
        out[task.path().filename().string()] = use;
    }
    return out;
}

// Where a stretch's CPU went, summed by thread name, on standard error: the
// threads alive at its end, from `before` (threads that ended inside the
// stretch are missing from it).
void print_thread_use(const std::map<std::string, ThreadUse>& before, double seconds) {
    struct Sum {
        double ns = 0, runs = 0;
        int threads = 0;
    };
    std::map<std::string, Sum> by_name;
    for (const auto& [tid, now] : thread_use()) {
        auto it = before.find(tid);
        const ThreadUse start = it != before.end() ? it->second : ThreadUse{};
        auto& sum = by_name[now.name];
        sum.ns += static_cast<double>(now.ns - start.ns);
        sum.runs += static_cast<double>(now.runs - start.runs);
        ++sum.threads;
    }
    for (const auto& [name, sum] : by_name)
        if (sum.ns > 0)
            std::fprintf(stderr, "  %-16s %2d thread(s) %6.3f %% of a core %7.1f runs/s\n", name.c_str(), sum.threads,
                         100 * sum.ns / 1e9 / seconds, sum.runs / seconds);
}

// The fake devices deliver blocks of the size the PulseAudio layer asks the
// server for, from a microphone and from an output's monitor alike: 20 ms.
std::string devices(double pace) {
    const std::string p = std::to_string(pace);
    return R"({"default": "Mic", "devices": [{"name": "Mic", "rate": 48000, "block_frames": 960, "pace": )" + p +
           R"(, "source": {"sine": {"hz": 200, "amplitude": 0.3}}}],
        "monitor": {"name": "Speakers.monitor", "rate": 48000, "block_frames": 960, "pace": )" +
           p + R"(, "source": {"sine": {"hz": 300, "amplitude": 0.3}}}})";
}

// The program's recording part on fakes: the peer, the devices, the keys and
// a headless application with the recording state.
struct Rig {
    explicit Rig(double pace) : audio(devices(pace)) {
        // Built after the environment above is in place.
        headless = std::make_unique<framework::testing::HeadlessApp>(
            framework::testing::test_description(), [](framework::Builder& b) {
                commands::register_recording_commands();
                b.invoke_handler(commands::dispatch);
                b.manage(std::make_shared<notes::NotesState>());
            });
        perms.set_microphone(platform::permissions::Permission::granted);
        perms.set_screen_capture(true);
        perms.set_accessibility(false);
    }
    framework::App& app() { return headless->app(); }
    std::uint64_t recorded_bytes() {
        auto st = app().try_state<notes::NotesState>();
        std::lock_guard lock(st->mutex);
        if (!st->active) return 0;
        std::uint64_t n = 0;
        for (const auto& pcm : {st->active->mic_pcm, st->active->far_pcm}) {
            std::lock_guard buffer(pcm->mutex);
            n += pcm->bytes.size();
        }
        return n;
    }

    diag::Capture quiet;
    const PeerProcess& peer = peer_process();
    test_support::TempDir dir{"recording-bench"};
    ScopedEnv xdg{"XDG_DATA_HOME", dir.string()};
    ScopedEnv soniox{"SONIOX_API_KEY", "sk-bench"};
    ScopedEnv gemini{"GEMINI_API_KEY", "gk-bench"};
    ScopedEnv rt{"CORVOLIN_SONIOX_RT_BASE", peer.base()};
    // The analysis after the stop reaches nothing.
    ScopedEnv batch{"CORVOLIN_SONIOX_API_BASE", "http://127.0.0.1:9"};
    ScopedEnv llm{"CORVOLIN_GEMINI_BASE", "http://127.0.0.1:9"};
    ScopedEnv notes_base{"CORVOLIN_NOTES_BASE", std::nullopt};
    platform::permissions::FakePermissions perms;
    platform::permissions::Use use_perms{perms};
    platform::audio::FakeAudio audio;
    platform::Backends<platform::audio::Audio>::Use use_audio{audio};
    std::unique_ptr<framework::testing::HeadlessApp> headless;
};

void BM_RecordingCpu(benchmark::State& state) {
    const auto stretch = std::chrono::duration<double>(env_seconds("CORVOLIN_REC_CPU_SECONDS", 60));
    for (auto _ : state) {
        Rig rig(1.0);
        if (rig.peer.base().empty()) {
            state.SkipWithError("the peer did not start");
            return;
        }
        std::this_thread::sleep_for(1s);  // let start-up settle
        const auto idle_threads = thread_use();
        double c0 = cpu_seconds();
        std::this_thread::sleep_for(stretch);
        const double idle = cpu_seconds() - c0;
        std::fprintf(stderr, "CPU of the idle stretch by thread:\n");
        print_thread_use(idle_threads, stretch.count());
        auto started = notes::start(rig.app(), std::string("bench"));
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        std::this_thread::sleep_for(1s);  // both sessions connected
        const auto threads = thread_use();
        c0 = cpu_seconds();
        std::this_thread::sleep_for(stretch);
        const double recording = cpu_seconds() - c0;
        std::fprintf(stderr, "CPU of the recording stretch by thread:\n");
        print_thread_use(threads, stretch.count());
        (void)notes::stop(rig.app());
        state.counters["idle_core_pct"] = 100 * idle / stretch.count();
        state.counters["recording_core_pct"] = 100 * recording / stretch.count();
        state.counters["above_idle_pct"] = 100 * (recording - idle) / stretch.count();
    }
}
BENCHMARK(BM_RecordingCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Channels handed from one thread to those that serve them, one at a time.
struct Handoff {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> due;
    bool done = false;

    void hand(int channel) {
        {
            std::lock_guard lock(mu);
            due.push_back(channel);
        }
        cv.notify_one();
    }
    // Runs `fn` for each channel handed, until end().
    template <class F>
    void serve(F fn) {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return done || !due.empty(); });
            if (done) return;
            const int channel = due.back();
            due.pop_back();
            lock.unlock();
            fn(channel);
            lock.lock();
        }
    }
    void end() {
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
    }
};

// The floor of the live feed's design on this machine, with nothing of the
// program in it: for each channel, every 20 ms, a thread woken by another
// process (the sound server's client thread), for the far end a drain
// thread after it, a hand-over to one of four worker threads and one
// 640-byte send over loopback TCP to a reader in another process. No audio
// is touched. BM_RecordingCpu's above_idle_pct reads against this
// floor_core_pct: what the wake-ups and sends cost here, whatever the code.
// Both helper processes make only system calls that are safe after a fork
// from a process with threads.
void BM_RecordingFloor(benchmark::State& state) {
    const double seconds = env_seconds("CORVOLIN_REC_CPU_SECONDS", 60);
    const int blocks = static_cast<int>(seconds * 50);
    for (auto _ : state) {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int ticks[2][2];
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 2) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe(ticks[0]) != 0 || ::pipe(ticks[1]) != 0) {
            state.SkipWithError("no socket or pipe");
            return;
        }
        const pid_t reader = ::fork();
        if (reader == 0) {
            pollfd conns[2];
            for (auto& c : conns) c = {::accept(listener, nullptr, nullptr), POLLIN, 0};
            char buf[4096];
            for (int open = 2; open > 0;) {
                if (::poll(conns, 2, -1) < 0) ::_exit(1);
                for (auto& c : conns)
                    if (c.fd >= 0 && (c.revents & (POLLIN | POLLHUP)) != 0 && ::read(c.fd, buf, sizeof buf) <= 0) {
                        c.fd = -1;
                        --open;
                    }
            }
            ::_exit(0);
        }
        const pid_t clock = ::fork();
        if (clock == 0) {
            // Microphone and monitor ticks 10 ms apart, as two devices that
            // started at different moments.
            timespec at{};
            ::clock_gettime(CLOCK_MONOTONIC, &at);
            for (int i = 0; i < 2 * blocks; ++i) {
                at.tv_nsec += 10'000'000;
                if (at.tv_nsec >= 1'000'000'000) {
                    at.tv_nsec -= 1'000'000'000;
                    ++at.tv_sec;
                }
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                if (::write(ticks[i % 2][1], "t", 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(listener);
        for (auto& t : ticks) ::close(t[1]);
        int sockets[2];
        for (int& fd : sockets) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("no peer");
        }
        // Four workers send for the channels handed to them; the far end
        // passes through its drain first.
        Handoff to_workers, to_drain;
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                const std::array<char, 640> frame{};
                to_workers.serve(
                    [&](int channel) { (void)!::send(sockets[channel], frame.data(), frame.size(), MSG_NOSIGNAL); });
            });
        std::thread drain([&] { to_drain.serve([&](int channel) { to_workers.hand(channel); }); });
        const double c0 = cpu_seconds();
        std::vector<std::thread> clients;
        for (int channel = 0; channel < 2; ++channel)
            clients.emplace_back([&, channel] {
                char tick;
                for (int i = 0; i < blocks && ::read(ticks[channel][0], &tick, 1) == 1; ++i)
                    (channel == 0 ? to_workers : to_drain).hand(channel);
            });
        for (auto& t : clients) t.join();
        const double used = cpu_seconds() - c0;
        to_drain.end();
        drain.join();
        to_workers.end();
        for (auto& t : workers) t.join();
        for (int fd : sockets) ::close(fd);
        for (auto& t : ticks) ::close(t[0]);
        ::waitpid(reader, nullptr, 0);
        ::waitpid(clock, nullptr, 0);
        state.counters["floor_core_pct"] = 100 * used / seconds;
    }
}
BENCHMARK(BM_RecordingFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RecordingRss(benchmark::State& state) {
    constexpr double PACE = 20;
    const double audio_s = env_seconds("CORVOLIN_REC_AUDIO_SECONDS", 2 * 3600);
    for (auto _ : state) {
        Rig rig(PACE);
        if (rig.peer.base().empty()) {
            state.SkipWithError("the peer did not start");
            return;
        }
        std::this_thread::sleep_for(1s);
        const double before = rss_mb();
        auto started = notes::start(rig.app(), std::string("bench"));
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(audio_s / PACE));
        const double after = rss_mb();
        const double recordings = static_cast<double>(rig.recorded_bytes()) / (1024.0 * 1024.0);
        (void)notes::stop(rig.app());
        state.counters["recorded_audio_s"] = recordings * 1024 * 1024 / 2 / 32000;
        state.counters["recordings_mb"] = recordings;
        state.counters["rss_growth_mb"] = after - before;
        state.counters["beyond_recordings_mb"] = after - before - recordings;
    }
}
BENCHMARK(BM_RecordingRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace recording_bench
