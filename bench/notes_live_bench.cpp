// Live meeting transcription against a loopback peer that answers at once:
// the time from feeding one audio block to the session's "final" event,
// beside a bare WebSocket round trip on the same peer (the session's own
// share is the difference), with the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/diag.hpp"
#include "net/ws.hpp"
#include "notes/soniox.hpp"
#include "peers/rt_speech_peer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every audio frame is answered with one finished piece.
void answer_every_frame(peers::RtSpeechPeer& peer) {
    peer.on_message([](std::size_t, bool binary, const std::string& data) {
        std::vector<peers::RtReply> out;
        if (binary && !data.empty())
            out.push_back(peers::RtReply::text(
                R"({"tokens":[{"text":"word","is_final":true,"speaker":"1"},{"text":"<end>","is_final":true}]})"));
        return out;
    });
}

void report(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_BareWebSocketRoundTrip(benchmark::State& state) {
    diag::Capture quiet;
    peers::RtSpeechPeer peer;
    answer_every_frame(peer);
    std::promise<std::expected<net::ws::WebSocket, std::string>> connected;
    net::ws::WebSocket::connect({peer.base() + "/transcribe-websocket", {}, 10s},
                                [&](std::expected<net::ws::WebSocket, std::string> r) { connected.set_value(r); });
    auto ws = connected.get_future().get();
    if (!ws) {
        state.SkipWithError("no connection");
        return;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::size_t replies = 0;
    ws->receive([&](net::ws::Message) {
        std::lock_guard lock(mu);
        ++replies;
        cv.notify_all();
    });
    ws->send("{}", true, {});  // the configuration goes first
    std::string block(3200, '\1');
    std::vector<double> us;
    for (auto _ : state) {
        std::size_t before = 0;
        {
            std::lock_guard lock(mu);
            before = replies;
        }
        auto t0 = Clock::now();
        ws->send(block, false, {});
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return replies > before; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
    std::promise<void> closed;
    ws->close([&] { closed.set_value(); });
    closed.get_future().wait_for(5s);
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_BlockToFinal(benchmark::State& state) {
    diag::Capture quiet;
    peers::RtSpeechPeer peer;
    answer_every_frame(peer);
    test_support::ScopedEnv base("CORVOLIN_SONIOX_RT_BASE", peer.base());
    std::mutex mu;
    std::condition_variable cv;
    std::size_t finals = 0, opens = 0;
    bool closed = false;
    auto session = notes::soniox::start("bench", {}, [&](const notes::soniox::Event& e) {
        std::lock_guard lock(mu);
        if (e.kind == notes::soniox::Event::Kind::final) ++finals;
        if (e.kind == notes::soniox::Event::Kind::open) ++opens;
        if (e.kind == notes::soniox::Event::Kind::closed) closed = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 10s, [&] { return opens > 0; })) {
            state.SkipWithError("no session");
            return;
        }
    }
    std::vector<std::uint8_t> block(3200, 1);
    std::vector<double> us;
    for (auto _ : state) {
        std::size_t before = 0;
        {
            std::lock_guard lock(mu);
            before = finals;
        }
        auto t0 = Clock::now();
        session.feed(block);
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return finals > before; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
    session.set_stopped();
    std::unique_lock lock(mu);
    cv.wait_for(lock, 15s, [&] { return closed; });
}
BENCHMARK(BM_BlockToFinal)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
