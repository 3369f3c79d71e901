// A hands-free turn against an upload dictation take, on the headless
// application with instant loopback peers, in one run: the turn transcribes,
// plans one read, calls it on a connector that answers at once (a warm
// session), plans again, composes and pastes; the take transcribes, polishes
// and pastes. Goal (reported, not enforced): the turn at most 1.5 × the take,
// the two extra model calls of planning and one of composing included.
// The target application takes each pasted text at once, as a real one does
// on the Ctrl+V: a paste nobody reads keeps the clipboard's restore waiting
// its whole grace (clipboard::READ_GRACE) before the run returns.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "app/agent_host.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/pipeline.hpp"
#include "framework/headless/headless.hpp"
#include "os/clipboard.hpp"
#include "peers/account_service.hpp"
#include "platform/backends.hpp"
#include "platform/fake/keys_fake.hpp"
#include "platform/fake/pasteboard_fake.hpp"
#include "store/settings.hpp"
#include "support/take_state.hpp"
#include "support/test_support.hpp"
#include "voice/agent.hpp"

namespace {

using Json = nlohmann::json;

// A connector whose session is open and answers at once.
class WarmHost : public agent_host::ProgramHost {
public:
    std::vector<std::pair<std::string, bool>> available() override { return {{"github", true}}; }
    voice::agent::Health health(const std::string&) override { return {voice::agent::Health::State::ready, {}}; }
    std::expected<std::vector<voice::agent::Tool>, voice::agent::ToolError> catalog(const std::string&) override {
        voice::agent::Tool t;
        t.connector = "github";
        t.name = "list_issues";
        t.description = "List issues in a repository";
        t.input_schema = std::make_shared<const Json>(Json{{"type", "object"}});
        t.is_read_only = true;
        t.risk = voice::agent::Risk::read;
        return std::vector<voice::agent::Tool>{t};
    }
    std::expected<Json, voice::agent::ToolError> invoke(const std::string&, const std::string&, const Json&,
                                                        const std::string&) override {
        return Json{{"items", {{{"number", 7}, {"title", "Login fails"}}}}};
    }
};

std::vector<float> speech_take() {
    std::vector<float> x(16000, 0.001f);
    for (std::size_t i = 3200; i < 12800; ++i) {
        const double a = ((i / 320) % 2) ? 0.5 : 0.15;
        x[i] = static_cast<float>(a * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 16000.0));
    }
    return x;
}

struct Rig {
    test_support::TempDir dir{"agent-bench"};
    test_support::ScopedEnv xdg{"XDG_DATA_HOME", dir.string()};
    test_support::FakeKeyring keyring;
    platform::pasteboard::FakePasteboard board;
    platform::keys::FakeKeys keys;
    platform::Backends<platform::pasteboard::Pasteboard>::Use board_use{board};
    platform::Backends<platform::keys::Keys>::Use keys_use{keys};
    framework::testing::HeadlessApp app{framework::testing::test_description(), test_support::manage_take_state};
    peers::AccountService service;
    test_support::ScopedEnv base{"CORVOLIN_SYNC_BASE", service.base_url()};
    std::shared_ptr<WarmHost> host = std::make_shared<WarmHost>();
    hook::Hook<std::shared_ptr<voice::agent::Host>(framework::App&)>::Use use_host{
        voice::agent::HOST, [this](framework::App&) { return host; }};
    std::vector<float> take = speech_take();
    diag::Capture quiet;

    // Readies the target to read the next paste at the first look.
    void target_reads_next_paste() { board.read_after_questions(0); }

    Rig() {
        (void)auth::save(app.app(), {"bench-token", Json{{"id", "u1"}}});
        settings::Settings s;
        s.voice.connectors = true;
        s.voice.model_tier = false;
        s.clipboard.restore_delay_ms = 0;
        s.learning.auto_learn = false;
        (void)settings::save(app.app().data_dir(), s);
        app.app().manage(std::make_shared<voice::agent::Pending>());
        service.answer("POST", peers::AccountService::STT,
                       peers::Reply::json(R"({"text":"what are my open github issues","model":"m"})"));
        // The planner reads once, then has nothing more; the rest is polished.
        service.answer("POST", peers::AccountService::POLISH, [](const peers::Request& req) {
            const Json body = Json::parse(req.body);
            const std::string system = body.at("system");
            std::string answer = "Issue #7: Login fails";
            if (peers::AccountService::prompt_kind(system) == "planner")
                answer = body.at("text").get<std::string>().find("(nothing yet") != std::string::npos
                             ? R"([{"connector":"github","tool":"list_issues","arguments":{},"why":"open issues"}])"
                             : "[]";
            return peers::Reply::json(Json{{"polished", answer}, {"model", "m"}}.dump());
        });
    }
};

void BM_HandsFreeTurn(benchmark::State& state) {
    Rig rig;
    rig.target_reads_next_paste();
    for (auto _ : state) {
        auto r = voice::agent::run(rig.app.app(), rig.take);
        if (!r || r->empty()) state.SkipWithError("nothing pasted");
        state.PauseTiming();
        workers::wait_all();
        clipboard::restore(std::nullopt);
        rig.target_reads_next_paste();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HandsFreeTurn)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UploadTake(benchmark::State& state) {
    Rig rig;
    rig.target_reads_next_paste();
    for (auto _ : state) {
        const std::uint64_t gen = begin_dictation_context(rig.app.app());
        auto r = run_pipeline_streamed(rig.app.app(), rig.take, gen, std::nullopt);
        if (!r || r->empty()) state.SkipWithError("nothing pasted");
        state.PauseTiming();
        workers::wait_all();
        clipboard::restore(std::nullopt);
        rig.target_reads_next_paste();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UploadTake)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
