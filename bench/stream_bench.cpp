// The streaming session against a loopback speech peer: the time from
// `Session::finish` (key-up) to the transcript when the peer commits at once,
// and the cost of pushing one audio block (the audio thread's share) and of
// its trip to the peer.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "dictation/stream.hpp"
#include "framework/headless/headless.hpp"
#include "peers/account_service.hpp"
#include "peers/speech_peer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

struct Rig {
    test_support::TempDir dir{"stream-bench"};
    test_support::ScopedEnv xdg{"XDG_DATA_HOME", dir.string()};
    test_support::FakeKeyring keyring;
    framework::testing::HeadlessApp app;
    peers::AccountService service;
    test_support::ScopedEnv base{"CORVOLIN_SYNC_BASE", service.base_url()};
    peers::SpeechPeer speech;
    diag::Capture quiet;

    Rig() {
        (void)auth::save(app.app(), {"bench-token", nlohmann::json{{"id", "u1"}}});
        service.issue_stream_token("t", "m", speech.url());
        speech.on_commit({peers::WsMessage::text(R"({"message_type":"committed_transcript","text":"done"})")});
    }
    stream::Session live_session() {
        auto s = stream::Session::open(app.app(), {"en"}, {});
        while (!s->state()->live.load()) std::this_thread::sleep_for(100us);
        return std::move(*s);
    }
};

void BM_FinishToTranscript(benchmark::State& state) {
    Rig rig;
    std::vector<float> block(1600, 0.1f);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = rig.live_session();
        s.push(block);
        state.ResumeTiming();
        auto text = stream::Session::finish(std::move(s));
        if (text != "done") state.SkipWithError("no transcript");
    }
}
BENCHMARK(BM_FinishToTranscript)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PushBlock(benchmark::State& state) {
    Rig rig;
    auto s = rig.live_session();
    std::vector<float> block(static_cast<std::size_t>(state.range(0)), 0.1f);
    std::size_t pushed = 0;
    for (auto _ : state) {
        s.push(block);
        ++pushed;
    }
    rig.speech.wait_for_messages(pushed, 60s);
    (void)stream::Session::finish(std::move(s));
    state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}
BENCHMARK(BM_PushBlock)->Arg(160)->Arg(1600)->Iterations(20000);

void BM_BlockToPeer(benchmark::State& state) {
    Rig rig;
    auto s = rig.live_session();
    std::vector<float> block(1600, 0.1f);
    std::size_t pushed = 0;
    for (auto _ : state) {
        s.push(block);
        rig.speech.wait_for_messages(++pushed, 10s);
    }
    (void)stream::Session::finish(std::move(s));
    state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}
BENCHMARK(BM_BlockToPeer)->Unit(benchmark::kMicrosecond);

void BM_AudioMessage(benchmark::State& state) {
    std::vector<float> block(1600, 0.25f);
    for (auto _ : state) benchmark::DoNotOptimize(stream::audio_message(block));
}
BENCHMARK(BM_AudioMessage);

}  // namespace
