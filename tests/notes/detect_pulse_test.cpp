// Which applications hold the microphone, on a private PulseAudio server with
// real recorders: parecord as Zoom, a recorder whose stream is corked and one
// that records an output's monitor.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notes/detect.hpp"
#include "platform/mic_clients.hpp"
#include "platform/process.hpp"
#include "platform/pulse_server.hpp"
#include "support/test_support.hpp"

namespace detect_pulse_test {

using V = std::vector<std::string>;

// parecord recording `device` as the application `id`, its samples dropped.
struct Recorder {
    Recorder(const std::string& socket, const std::string& id, const std::string& device) {
        auto started =
            platform::process::start({"env", "PULSE_SERVER=unix:" + socket, "PULSE_PROP=application.id=" + id, "sh",
                                      "-c", "exec parecord --raw --device=" + device + " >/dev/null"},
                                     false);
        if (started) child = *started;
    }
    ~Recorder() { stop(); }
    void stop() {
        if (!child) return;
        platform::process::signal(*child, SIGTERM);
        platform::process::wait(*child);
        child.reset();
    }
    std::optional<platform::process::Child> child;
};

// A recording stream of this process's own making that starts corked, named
// as another application.
struct CorkedStream {
    CorkedStream(const std::string& socket, const std::string& device) {
        ml = pa_threaded_mainloop_new();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.example.corked");
        pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, "1");
        ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml), "corked", props);
        pa_proplist_free(props);
        pa_context_set_state_callback(
            ctx, [](pa_context*, void* m) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0); },
            ml);
        pa_context_connect(ctx, ("unix:" + socket).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(ml);
        pa_threaded_mainloop_lock(ml);
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)) && pa_context_get_state(ctx) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(ml);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        stream = pa_stream_new(ctx, "corked", &spec, nullptr);
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* m) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0); },
            ml);
        pa_stream_connect_record(stream, device.c_str(), nullptr, PA_STREAM_START_CORKED);
        while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_get_state(stream) != PA_STREAM_READY)
            pa_threaded_mainloop_wait(ml);
        ready = pa_stream_get_state(stream) == PA_STREAM_READY;
        pa_threaded_mainloop_unlock(ml);
    }
    ~CorkedStream() {
        pa_threaded_mainloop_lock(ml);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        pa_threaded_mainloop_unlock(ml);
        pa_threaded_mainloop_stop(ml);
        pa_threaded_mainloop_free(ml);
    }
    // Starts recording: no stream comes or goes, the one there changes.
    bool uncork() {
        pa_threaded_mainloop_lock(ml);
        pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(ml);
        return op != nullptr;
    }
    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* stream = nullptr;
    bool ready = false;
};

// The short list of sources: {name, is monitor}.
V source_names(const std::string& socket, bool monitors) {
    auto out = platform::process::run({"pactl", "--server=unix:" + socket, "list", "short", "sources"},
                                      platform::process::Options::within(std::chrono::seconds(10)));
    V names;
    if (!out) return names;
    std::istringstream lines(out->out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cols(line);
        std::string index, name;
        cols >> index >> name;
        if (!name.empty() && name.ends_with(".monitor") == monitors) names.push_back(name);
    }
    return names;
}

// What holds the microphone once it settles on `want` (or after 10 s).
V holding_until(const V& want) {
    V got;
    for (int i = 0; i < 200; ++i) {
        got = meeting::imp::active_mic_apps();
        if (got == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
}

TEST(MicClientsPeerTest, OnlyRunningRecordersOfARealInputAreListed) {
    xtest::PulseServer server(true);
    ASSERT_TRUE(server.running());
    test_support::ScopedEnv env("PULSE_SERVER", "unix:" + server.socket());
    const V mics = source_names(server.socket(), false), monitors = source_names(server.socket(), true);
    ASSERT_EQ(mics.size(), 1u);
    ASSERT_EQ(monitors.size(), 1u);

    EXPECT_EQ(holding_until({}), V{});
    CorkedStream corked(server.socket(), mics[0]);
    ASSERT_TRUE(corked.ready);
    Recorder monitor(server.socket(), "com.example.monitor", monitors[0]);
    Recorder zoom(server.socket(), "us.zoom.xos", mics[0]);
    EXPECT_EQ(holding_until({"us.zoom.xos"}), V{"us.zoom.xos"});
    // Our own connection never counts: the listing asks as this process.
    EXPECT_EQ(platform::mic_clients::current().holding(), V{"us.zoom.xos"});

    zoom.stop();
    EXPECT_EQ(holding_until({}), V{});
    // The listing is kept between asks: a change of a stream there must still reach it.
    ASSERT_TRUE(corked.uncork());
    EXPECT_EQ(holding_until({"com.example.corked"}), V{"com.example.corked"});

    monitor.stop();
    // A server that goes away leaves an empty list.
    server.stop();
    EXPECT_EQ(meeting::imp::active_mic_apps(), V{});
}

// Between listings the detection thread waits on the connection: the wait
// ends when a recorder comes, when a stream there starts recording, when the
// server goes, or when the thread is told to stop.
TEST(MicClientsPeerTest, TheWaitEndsAtAChangeOrTheInterrupt) {
    using Wait = platform::mic_clients::MicClients::Wait;
    xtest::PulseServer server(true);
    ASSERT_TRUE(server.running());
    test_support::ScopedEnv env("PULSE_SERVER", "unix:" + server.socket());
    const V mics = source_names(server.socket(), false);
    ASSERT_EQ(mics.size(), 1u);
    auto& clients = platform::mic_clients::current();
    clk::Interrupt stop;
    // Connected to this server (an earlier one may have left the next attempt
    // a few seconds off): a stop that came before the wait ends it at once.
    std::optional<Wait> first;
    for (int i = 0; i < 200 && first.value_or(Wait::unavailable) == Wait::unavailable; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(clients.holding(), V{});
        stop.fire();
        first = clients.wait_for_change(stop);
        stop.take();
    }
    EXPECT_EQ(first, Wait::interrupted);
    // The wait on a thread of its own; its answer, or none within 10 s.
    auto wait = [&](const std::function<void()>& meanwhile) -> std::optional<Wait> {
        auto answer = std::async(std::launch::async, [&] { return clients.wait_for_change(stop); });
        meanwhile();
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            stop.fire();
            answer.wait();
            return std::nullopt;
        }
        return answer.get();
    };

    EXPECT_EQ(wait([&] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  stop.fire();
              }),
              Wait::interrupted);

    std::optional<Recorder> zoom;
    EXPECT_EQ(wait([&] { zoom.emplace(server.socket(), "us.zoom.xos", mics[0]); }), Wait::changed);
    EXPECT_EQ(holding_until({"us.zoom.xos"}), V{"us.zoom.xos"});
    zoom.reset();
    EXPECT_EQ(holding_until({}), V{});

    CorkedStream corked(server.socket(), mics[0]);
    ASSERT_TRUE(corked.ready);
    EXPECT_EQ(holding_until({}), V{});
    EXPECT_EQ(wait([&] { ASSERT_TRUE(corked.uncork()); }), Wait::changed);
    EXPECT_EQ(holding_until({"com.example.corked"}), V{"com.example.corked"});

    EXPECT_EQ(wait([&] { server.stop(); }), Wait::changed) << "the server's end is a change";
    EXPECT_EQ(clients.holding(), V{});
    EXPECT_EQ(clients.wait_for_change(stop), Wait::unavailable) << "without a server there is nothing to wait on";
}

}  // namespace detect_pulse_test
