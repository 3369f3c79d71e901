// Whether each of the nineteen connectors has its secrets (`is_configured`,
// as the connector list asks it), on a real gnome-keyring (a private session
// bus of its own) and on the private file. The first pass reads the store;
// later passes are answered from the cache, and should cost at most 1.2
// times the file's later passes.
#include <benchmark/benchmark.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/diag.hpp"
#include "connectors/registry.hpp"
#include "connectors/tokens.hpp"
#include "support/secret_service.hpp"
#include "support/test_support.hpp"

namespace connector_tokens_bench {

namespace tokens = connectors::tokens;
using test_support::ScopedEnv;

// The keyring daemons and a home, for the whole run; every connector's
// secrets stored in the store `store_value` chooses.
struct World {
    test_support::TempDir dir{"tokens-bench"};
    std::unique_ptr<secret_service_support::Daemons> daemons;
    std::optional<ScopedEnv> bus, home;

    World() {
        daemons = std::make_unique<secret_service_support::Daemons>(dir / "daemons");
        if (!daemons->failure.empty()) throw std::runtime_error(daemons->failure);
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", daemons->address);
        home.emplace("HOME", (dir / "home").string());
        for (const char* store : {"keychain", "file"}) {
            use(store);
            for (const auto& e : connectors::registry::entries())
                for (const auto& s : e.required_secrets)
                    if (!tokens::set(e.id, s.field, "bench-secret")) throw std::runtime_error("cannot store");
        }
    }
    ~World() {
        tokens::reset();
        secret_service_disconnect();
    }
    // A new process's view of the store: its choice made, nothing cached.
    static void use(const char* store) {
        ::setenv("CORVOLIN_CREDENTIAL_STORE", store, 1);
        tokens::reset();
        (void)tokens::choice();
    }
};

World& world() {
    static diag::Capture quiet;  // the store's lines stay out of the report
    static World w;
    return w;
}

int all_configured() {
    int n = 0;
    for (const auto& e : connectors::registry::entries()) n += tokens::is_configured(e.id) ? 1 : 0;
    return n;
}

void first_pass(benchmark::State& state, const char* store) {
    world();
    for (auto _ : state) {
        state.PauseTiming();
        World::use(store);
        state.ResumeTiming();
        if (all_configured() != 19) state.SkipWithError("a connector lacks its secrets");
    }
}

void later_passes(benchmark::State& state, const char* store) {
    world();
    World::use(store);
    (void)all_configured();
    for (auto _ : state) benchmark::DoNotOptimize(all_configured());
}

void BM_IsConfiguredKeyringFirstPass(benchmark::State& state) { first_pass(state, "keychain"); }
void BM_IsConfiguredKeyringLaterPasses(benchmark::State& state) { later_passes(state, "keychain"); }
void BM_IsConfiguredFileFirstPass(benchmark::State& state) { first_pass(state, "file"); }
void BM_IsConfiguredFileLaterPasses(benchmark::State& state) { later_passes(state, "file"); }

BENCHMARK(BM_IsConfiguredKeyringFirstPass)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsConfiguredKeyringLaterPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsConfiguredFileFirstPass)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsConfiguredFileLaterPasses)->Unit(benchmark::kMicrosecond);

}  // namespace connector_tokens_bench
