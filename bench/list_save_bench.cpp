// The dictionary view's whole-list save at 10,000 rows as the command does it
// once the bridge has parsed the call: reading `entries` and `base` into
// rows, the three-way merge with the stored file and the save, against the
// floor of loading and saving the same file. Both are
// timed in turns within one benchmark, so a busy moment of a shared machine
// hits both; the counters give the ratio (goal: at most 3).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "vocab/dictionary.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t N = 10'000;

dictionary::DictEntry row(std::size_t i) {
    dictionary::DictEntry e;
    e.id = "id-" + std::to_string(i);
    e.word = "term " + std::to_string(i);
    if (i % 5 == 0) e.replacement = "Term " + std::to_string(i);
    e.ts = 1'700'000'000'000 + i;
    e.updated_at = e.ts;
    e.rev = 2;
    return e;
}

std::vector<dictionary::DictEntry> read_rows(const Json& list) {
    std::vector<dictionary::DictEntry> out;
    out.reserve(list.size());
    for (const auto& v : list) {
        auto r = dictionary::from_value(v);
        if (!r) throw std::runtime_error(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DictionarySaveWithBase10k(benchmark::State& state) {
    test_support::TempDir dir{"listsave"};
    const fs::path file = dir.path() / "dictionary.json";
    std::vector<dictionary::DictEntry> stored;
    for (std::size_t i = 0; i < N; ++i) stored.push_back(row(i));
    if (!dictionary::save_at(file, stored)) throw std::runtime_error("cannot write the file");

    // What the page sends: every row as loaded as the base, the list with one
    // favourite toggled as the entries.
    Json base = Json::array(), entries = Json::array();
    for (const auto& r : stored) base.push_back(Json::parse(dictionary::to_value(r).dump()));
    entries = base;
    entries[N / 2]["favorite"] = true;
    const Json args{{"entries", entries}, {"base", base}};

    double floor_s = 0, save_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto loaded = dictionary::load_all_at(file);
        if (!dictionary::save_at(file, loaded)) state.SkipWithError("save failed");
        floor_s += since(t0);

        t0 = std::chrono::steady_clock::now();
        auto sent = read_rows(args["entries"]);
        std::optional<std::vector<dictionary::DictEntry>> loaded_base = read_rows(args["base"]);
        auto merged =
            dictionary::reconcile_rows(dictionary::load_all_at(file), std::move(sent), 1'800'000'000'000, loaded_base);
        if (!dictionary::save_at(file, merged)) state.SkipWithError("save failed");
        save_s += since(t0);
        if (merged.size() != N) state.SkipWithError("rows lost");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_save_ms"] = floor_s / n * 1e3;
    state.counters["set_with_base_ms"] = save_s / n * 1e3;
    state.counters["ratio"] = floor_s > 0 ? save_s / floor_s : 0;
    state.counters["goal"] = 3;
}
BENCHMARK(BM_DictionarySaveWithBase10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
