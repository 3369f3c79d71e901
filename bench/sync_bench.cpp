// Record sync and list files at scale: one sync pass against the in-process
// sync peer pulling 10,000 records into an empty dictionary, one pass pushing
// 10,000 dirty rows (and pulling them back), and loading a 10,000-row dictionary
// next to a plain nlohmann parse of the same file. The last benchmark of this
// file reports the ratios between the figures of the same run.
//
// How passes grow from 10,000 to 50,000 records is measured with the passes
// of both sizes taken in turns: on a shared machine the speed drifts by tens
// of percent from one minute to the next, and two figures taken a minute
// apart would show that drift as much as the growth.
//
// The profile lives on /dev/shm when there is one, so the figures measure the
// program and not the disk's fsync.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "account/identity.hpp"
#include "account/record_sync.hpp"
#include "account/teams.hpp"
#include "app/sync_commands.hpp"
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

// Seconds per iteration of each finished benchmark, by name: the mean, or
// for sync passes the median (the typical pass: a pass that met a busy
// moment of a shared machine does not move it).
std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.iterations() > 0) figures()[name] = seconds / static_cast<double>(state.iterations());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
        commands::install_record_sync();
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

    void pass(benchmark::State& state) {
        if (auto r = record_sync::run(app()); !r) state.SkipWithError(("sync pass failed: " + r.error()).c_str());
    }
};

// The peer holding `n` personal dictionary records, as another device left them.
void fill(peers::AccountService& svc, std::size_t n) {
    for (const auto& r : rows(n, false)) {
        std::string payload;
        dictionary::record_kind().append_payload(payload, r);
        svc.sync_server().put("personal", "DICT", r.id, payload);
    }
}

// One size of a sync benchmark: its peer, the rows a pass starts from, the
// cursor file the last pass against that peer left, and the time of each
// timed pass.
struct Side {
    peers::AccountService* svc;
    std::vector<dictionary::DictEntry> local;
    std::optional<std::string> cursor;
    std::vector<double> times;
};

// A side of `n` records. `push`: each pass pushes its `n` dirty rows (and
// pulls them back); otherwise it pulls every record of its peer, which holds
// `n`, into an empty dictionary.
Side side_of(peers::AccountService& svc, std::size_t n, bool push) {
    Side side{&svc, {}, {}, {}};
    if (push)
        side.local = rows(n, true);
    else
        fill(svc, n);
    return side;
}

// One pass of `side` in `env`: the profile set up as that side's last pass
// left it (a pull starts from no cursor), then the pass, timed when `timed`.
void side_pass(benchmark::State& state, SyncEnv& env, Side& side, bool push, bool timed) {
    if (timed) state.PauseTiming();
    test_support::ScopedEnv base{"CORVOLIN_SYNC_BASE", side.svc->base_url()};
    const fs::path cursor = env.profile() / "sync-cursor.json";
    if (push && side.cursor)
        std::ofstream(cursor, std::ios::binary | std::ios::trunc) << *side.cursor;
    else
        fs::remove(cursor);
    (void)dictionary::save(env.app(), side.local);
    // The peer keeps every request it was sent, bodies and all, for tests to
    // look at; over many passes of megabytes each that would grow the heap
    // the program shares with it without end.
    side.svc->http().clear_log();
    if (timed) state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    env.pass(state);
    if (timed) side.times.push_back(seconds_since(t0));
    side.cursor = test_support::read_text(cursor);
}

// After the last pass of a side of `n` records: every record is here, and
// clean.
void check_last_pass(benchmark::State& state, SyncEnv& env, std::size_t n) {
    const auto list = dictionary::load_all(env.app());
    if (list.size() != n) state.SkipWithError("a pass lost or left records");
    for (const auto& r : list)
        if (r.dirty) {
            state.SkipWithError("a pushed row stayed dirty");
            break;
        }
}

// Passes of 10,000 records, one after the other; the figure is the median
// pass. One pass untimed first: a push's cursor then stands after a push,
// and the figures are of passes in a running program, not of its first
// request.
void passes(benchmark::State& state, bool push, const char* name) {
    const std::size_t n = 10'000;
    SyncEnv env;
    Side side = side_of(env.svc, n, push);
    side_pass(state, env, side, push, false);
    for (auto _ : state) side_pass(state, env, side, push, true);
    check_last_pass(state, env, n);
    figures()[name] = median(side.times);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Two seconds of passes each, for a steady median.
void BM_SyncPassPull(benchmark::State& state) { passes(state, false, "pull/10000"); }
BENCHMARK(BM_SyncPassPull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SyncPassPush(benchmark::State& state) { passes(state, true, "push/10000"); }
BENCHMARK(BM_SyncPassPush)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Passes of 10,000 and of 50,000 records in turns, each against a peer of its
// own; the ratio of their medians is the growth.
void growth(benchmark::State& state, bool push, const char* name) {
    SyncEnv env;
    peers::AccountService large;
    large.require_token(TOKEN);
    Side sides[] = {side_of(env.svc, 10'000, push), side_of(large, 50'000, push)};
    // Two passes of each untimed first (the first passes also grow the
    // tables of the peer and the heap).
    for (int round = 0; round < 2; ++round)
        for (auto& side : sides) side_pass(state, env, side, push, false);
    for (auto _ : state)
        for (auto& side : sides) side_pass(state, env, side, push, true);
    check_last_pass(state, env, 50'000);
    const double small_ms = median(sides[0].times) * 1e3, large_ms = median(sides[1].times) * 1e3;
    state.counters["median10k_ms"] = small_ms;
    state.counters["median50k_ms"] = large_ms;
    figures()[name] = small_ms > 0 ? large_ms / small_ms : 0.0;
}

void BM_SyncGrowthPull(benchmark::State& state) { growth(state, false, "pull_growth"); }
BENCHMARK(BM_SyncGrowthPull)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_SyncGrowthPush(benchmark::State& state) { growth(state, true, "push_growth"); }
BENCHMARK(BM_SyncGrowthPush)->Iterations(15)->Unit(benchmark::kMillisecond);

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
    state.counters["pull50k_over_10k"] = get("pull_growth");
    state.counters["push10k_ms"] = get("push/10000") * 1e3;
    state.counters["push50k_over_10k"] = get("push_growth");
    state.counters["dict_load_ms"] = get("dict_load") * 1e3;
    state.counters["nlohmann_ms"] = get("nlohmann_parse") * 1e3;
    // Speed of the load relative to the plain parse (1 = as fast; goal >= 0.5).
    state.counters["load_speed_vs_nlohmann"] = ratio(get("nlohmann_parse"), get("dict_load"));
}
BENCHMARK(BM_SyncAndLoadRatios)->Iterations(1);

}  // namespace
