// Costs on the way of a key press: mining a full editor-probe output (16,000
// characters) for workspace hints on the capture thread, and the grapheme
// segmentation caret-probe runs over a large field value within its 400 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "base/unicode.hpp"
#include "vocab/workspace.hpp"

namespace {

std::string editor_text(std::size_t chars) {
    const std::string line =
        "export const handleClick = () => { import('./components/UserCard.tsx'); } // caf\u00e9 \U0001F600\n";
    std::string out;
    while (out.size() < chars) out += line;
    return out;
}

void BM_WorkspaceExtract16k(benchmark::State& state) {
    const std::string text = editor_text(16000);
    for (auto _ : state) benchmark::DoNotOptimize(workspace::extract(text));
}
BENCHMARK(BM_WorkspaceExtract16k)->Unit(benchmark::kMillisecond);

void BM_GraphemeStartsOfAMegabyteField(benchmark::State& state) {
    const std::string text = editor_text(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(unicode::grapheme_starts(text));
}
BENCHMARK(BM_GraphemeStartsOfAMegabyteField)->Unit(benchmark::kMillisecond);

}  // namespace
