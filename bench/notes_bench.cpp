// The meeting library at scale: `notes::index` over a library of 300
// one-hour meetings next to a plain nlohmann parse of the same file, and a
// first meeting sync pulling 100 and 300 meetings from the in-process
// meeting-notes peer (taken in turns, so that a shared machine's drift does
// not pass for growth). The last benchmark reports the ratios of this run:
// the index should be at least half as fast as the plain parse, and the pull
// of 300 at most 3.5 times the pull of 100.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "account/auth.hpp"
#include "framework/headless/headless.hpp"
#include "notes/cloud.hpp"
#include "notes/library.hpp"
#include "peers/notes_peer.hpp"
#include "store/record_list.hpp"
#include "store/store.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* TOKEN = "bench-notes-token";

std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

fs::path scratch_root() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path();
}

// One hour of talk: a piece every 10 s, about 20 words each.
std::vector<notes::Segment> hour_of_segments() {
    std::vector<notes::Segment> out;
    for (std::uint64_t at = 0; at < 3'600'000; at += 10'000)
        out.push_back({at,
                       "so the plan for the next sprint is to finish the sync work and then look at the "
                       "numbers again together",
                       "en", at % 30'000 == 0 ? 0u : 1001u, 1, at % 30'000 == 0 ? "You" : "Speaker 1"});
    return out;
}

notes::Meeting hour_meeting(std::size_t i) {
    notes::Meeting m;
    m.id = std::to_string(1'700'000'000 + i) + "-00ab";
    m.title = "Meeting " + std::to_string(i);
    m.started_at = 1'700'000'000 + i;
    m.language = "en";
    m.segments = hour_of_segments();
    m.duration_ms = 3'600'000;
    m.summary = notes::analyze::Summary{"Sprint", "We planned.", {"a", "b"}, {"c"}, {{"do it", "Ana"}}, {"Ana"}};
    m.speaker_map.ensure_person("p_self", "Ana", notes::speakers::Origin::self, std::nullopt);
    m.speaker_map.record_signal(0, notes::speakers::Signal::Mic, "p_self");
    m.participants = {"Ana", "Bo"};
    m.updated_at = 1;
    return m;
}

struct Library {
    test_support::TempDir dir{"bench-notes"};
    test_support::ScopedEnv data{"XDG_DATA_HOME", dir.string()};
    framework::testing::HeadlessApp app;
    fs::path file;

    Library() {
        file = *notes::library_path(app.app());
        std::vector<notes::Meeting> rows;
        for (std::size_t i = 0; i < 300; ++i) rows.push_back(hour_meeting(i));
        (void)notes::record_kind().save_at(file, rows);
    }
};

void BM_NotesIndex300Hours(benchmark::State& state) {
    Library lib;
    state.counters["bytes"] = static_cast<double>(fs::file_size(lib.file));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto index = notes::index(lib.app.app());
        total += seconds_since(t0);
        if (index.size() != 300) state.SkipWithError("the library did not load");
        benchmark::DoNotOptimize(index);
    }
    figures()["index"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NotesIndex300Hours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NotesNlohmannParse300Hours(benchmark::State& state) {
    Library lib;
    const std::string text = test_support::read_text(lib.file);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto v = Json::parse(text);
        total += seconds_since(t0);
        benchmark::DoNotOptimize(v);
    }
    figures()["nlohmann"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NotesNlohmannParse300Hours)->Unit(benchmark::kMillisecond)->UseRealTime();

// One first pull of `n` meetings into an empty library, in seconds.
double first_pull(std::size_t n) {
    const fs::path root =
        scratch_root() / ("corvolin-bench-notes-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(root);
    test_support::ScopedEnv data{"XDG_DATA_HOME", root.string()};
    test_support::FakeKeyring keyring;
    peers::NotesPeer peer{TOKEN};
    test_support::ScopedEnv base{"CORVOLIN_NOTES_BASE", peer.base_url()};
    Json pieces = Json::array();
    for (const auto& s : hour_of_segments()) pieces.push_back(notes::to_value(s));
    for (std::size_t i = 0; i < n; ++i) {
        peers::NotesPeer::Note note;
        note.title = "Meeting " + std::to_string(i);
        note.started_at = 1'700'000'000 + i;
        note.duration_ms = 3'600'000;
        note.segments = pieces;
        note.updated_at = 10;
        peer.put("m" + std::to_string(i), std::move(note));
    }
    framework::testing::HeadlessApp app;
    (void)auth::save(app.app(), {TOKEN, Json{{"id", "bench"}}});
    const auto t0 = std::chrono::steady_clock::now();
    auto changed = notes::cloud::sync(app.app());
    const double took = seconds_since(t0);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!changed || *changed != n) return -1;
    return took;
}

void BM_NotesFirstPullGrowth(benchmark::State& state) {
    std::vector<double> small, large;
    for (auto _ : state) {
        small.push_back(first_pull(100));
        large.push_back(first_pull(300));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (std::min(*std::min_element(small.begin(), small.end()), *std::min_element(large.begin(), large.end())) < 0)
        state.SkipWithError("a pull failed");
    figures()["pull100"] = median(small);
    figures()["pull300"] = median(large);
    state.counters["median100_ms"] = median(small) * 1e3;
    state.counters["median300_ms"] = median(large) * 1e3;
}
BENCHMARK(BM_NotesFirstPullGrowth)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NotesRatios(benchmark::State& state) {
    for (auto _ : state) {}
    auto get = [](const char* k) { return figures().contains(k) ? figures()[k] : 0.0; };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["index_ms"] = get("index") * 1e3;
    state.counters["nlohmann_ms"] = get("nlohmann") * 1e3;
    // At least 0.5: the index is at least half as fast as the plain parse.
    state.counters["index_speed_vs_nlohmann"] = ratio(get("nlohmann"), get("index"));
    // At most 3.5.
    state.counters["pull300_over_100"] = ratio(get("pull300"), get("pull100"));
}
BENCHMARK(BM_NotesRatios)->Iterations(1);

}  // namespace
