// Lookups in the embedded front-end table and serving the page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/description.hpp"

namespace {

void BM_AssetLookupEveryKey(benchmark::State& state) {
    const framework::AssetTable& table = appconfig::assets();
    std::vector<std::string> keys;
    for (const auto& e : table.entries()) keys.emplace_back(e.key);
    for (auto _ : state) {
        for (const auto& k : keys) benchmark::DoNotOptimize(table.get(k));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_AssetLookupEveryKey);

void BM_AssetLookupMissing(benchmark::State& state) {
    const framework::AssetTable& table = appconfig::assets();
    for (auto _ : state) benchmark::DoNotOptimize(table.get("/assets/not-there.js"));
}
BENCHMARK(BM_AssetLookupMissing);

void BM_AssetDecompressIndexHtml(benchmark::State& state) {
    const framework::AssetTable& table = appconfig::assets();
    for (auto _ : state) {
        auto page = table.decompress("/index.html");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_AssetDecompressIndexHtml);

}  // namespace
