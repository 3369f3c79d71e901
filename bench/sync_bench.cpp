// Record sync and list files at scale: one sync pass against the in-process
// sync peer pulling N records into an empty dictionary, one pass pushing N
// dirty rows (and pulling them back), and loading a 10,000-row dictionary
// next to a plain nlohmann parse of the same file. The last benchmark of this
// file reports the ratios between the figures of the same run.
//
// The profile lives on /dev/shm when there is one, so the figures measure the
// program and not the disk's fsync.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "account/identity.hpp"
#include "account/record_sync.hpp"
#include "account/teams.hpp"
#include "base/memory.hpp"
#include "peers/account_service.hpp"
#include "store/cache.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace {

// The allocator as the program sets it up when it starts.
const bool ALLOCATOR_AS_THE_PROGRAM = (memory::keep_freed_blocks(), true);

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* TOKEN = "bench-token";

// Mean seconds per iteration of each finished benchmark, by name.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.iterations() > 0) figures()[name] = seconds / static_cast<double>(state.iterations());
}

fs::path scratch_root() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path();
}

// A new directory on the scratch file system, removed when done.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (scratch_root() / "corvolin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

dictionary::DictEntry row(std::size_t i, bool dirty) {
    dictionary::DictEntry e;
    e.id = "row-" + std::to_string(i) + "-5f0c6a1e-2b7d-4c1a-9d3e-7a8b9c0d1e2f";
    e.word = "Vocabulary term number " + std::to_string(i);
    if (i % 3 == 0) e.replacement = "Replacement text for term " + std::to_string(i);
    e.favorite = i % 7 == 0;
    e.ts = 1'700'000'000'000 + i;
    e.updated_at = 1'700'000'000'000 + i;
    e.rev = 1;
    e.dirty = dirty;
    e.frequency_used = static_cast<std::uint32_t>(i % 11);
    e.last_used = i % 5 == 0 ? 0 : 1'700'000'100'000 + i;
    return e;
}

std::vector<dictionary::DictEntry> rows(std::size_t n, bool dirty) {
    std::vector<dictionary::DictEntry> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(row(i, dirty));
    return out;
}

// A signed-in profile in cloud mode (dictionary and snippets synced) on a
// headless application, against an account service of its own.
struct SyncEnv {
    peers::AccountService svc;
    Scratch dir;
    test_support::ScopedEnv data_env{"XDG_DATA_HOME", dir.path().string()};
    test_support::ScopedEnv base_env{"CORVOLIN_SYNC_BASE", svc.base_url()};
    test_support::FakeKeyring keychain;
    framework::testing::HeadlessApp headless{framework::testing::test_description(), test_support::dispatch_commands()};

    SyncEnv() {
        cache::clear();
        teams::LAST_ATTEMPT = 0;
        svc.require_token(TOKEN);
        if (!auth::save(app(), {TOKEN, Json{{"id", "bench-user"}}})) throw std::runtime_error("sign-in failed");
        auto r = settings::update(app().data_dir(), [](settings::Settings& s) {
            s.data.storage_mode = "cloud";
            s.data.sync_dictionary = true;
            s.data.sync_snippets = true;
            s.data.sync_history = false;
        });
        if (!r) throw std::runtime_error("settings failed");
    }
    framework::App& app() { return headless.app(); }
    fs::path profile() { return *identity::profile_dir(app()); }

    // The peer keeps every request it was sent, bodies and all, for tests to
    // look at; over many passes of megabytes each that would grow the heap
    // the program shares with it without end.
    void forget_requests() { svc.http().clear_log(); }

    void pass(benchmark::State& state) {
        if (auto r = record_sync::run(app()); !r) state.SkipWithError(("sync pass failed: " + r.error()).c_str());
    }
};

void BM_SyncPassPull(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    SyncEnv env;
    for (const auto& r : rows(n, false)) {
        std::string payload;
        dictionary::append_payload(payload, r);
        env.svc.sync_server().put("personal", "DICT", r.id, payload);
    }
    const fs::path cursor = env.profile() / "sync-cursor.json";
    // One pass untimed first, as the push benchmark has: the figures are of
    // passes in a running program, not of its first request.
    env.pass(state);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)dictionary::save(env.app(), {});
        fs::remove(cursor);
        env.forget_requests();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        env.pass(state);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (dictionary::load_all(env.app()).size() != n) state.SkipWithError("not every record was pulled");
    record(state, "pull/" + std::to_string(n), total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// Two seconds of passes each: a 50,000-record pass takes long enough that the
// default half second would give one or two, and their ratio to the
// 10,000-record figure would be that of single samples.
BENCHMARK(BM_SyncPassPull)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SyncPassPush(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    SyncEnv env;
    const auto dirty = rows(n, true);
    (void)dictionary::save(env.app(), dirty);
    env.pass(state);  // the cursor now stands after the first push
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)dictionary::save(env.app(), dirty);
        env.forget_requests();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        env.pass(state);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    for (const auto& r : dictionary::load_all(env.app()))
        if (r.dirty) {
            state.SkipWithError("a pushed row stayed dirty");
            break;
        }
    record(state, "push/" + std::to_string(n), total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SyncPassPush)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A 10,000-row dictionary file (about 3 MB).
struct DictFile {
    Scratch dir;
    fs::path file = dir.path() / "dictionary.json";
    DictFile() {
        if (!dictionary::save_at(file, rows(10'000, false))) throw std::runtime_error("cannot write the file");
    }
};

void BM_DictionaryLoad10k(benchmark::State& state) {
    DictFile f;
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.file));
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto list = dictionary::load_all_at(f.file);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (list.size() != 10'000) state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(list);
    }
    record(state, "dict_load", total);
}
BENCHMARK(BM_DictionaryLoad10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: reading the same file and parsing it with nlohmann, no records.
void BM_DictionaryNlohmannParse10k(benchmark::State& state) {
    DictFile f;
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto v = Json::parse(test_support::read_text(f.file));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(v);
    }
    record(state, "nlohmann_parse", total);
}
BENCHMARK(BM_DictionaryNlohmannParse10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ratios of the figures above, from this same run (0 where one is missing).
void BM_SyncAndLoadRatios(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(figures().size());
    auto& f = figures();
    auto get = [&](const char* k) { return f.count(k) ? f.at(k) : 0.0; };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["pull10k_ms"] = get("pull/10000") * 1e3;
    state.counters["pull50k_over_10k"] = ratio(get("pull/50000"), get("pull/10000"));
    state.counters["push10k_ms"] = get("push/10000") * 1e3;
    state.counters["push50k_over_10k"] = ratio(get("push/50000"), get("push/10000"));
    state.counters["dict_load_ms"] = get("dict_load") * 1e3;
    state.counters["nlohmann_ms"] = get("nlohmann_parse") * 1e3;
    // Speed of the load relative to the plain parse (1 = as fast; goal >= 0.5).
    state.counters["load_speed_vs_nlohmann"] = ratio(get("nlohmann_parse"), get("dict_load"));
}
BENCHMARK(BM_SyncAndLoadRatios)->Iterations(1);

}  // namespace
