// One paste on a real X display: the text set on the CLIPBOARD, the wait for
// the owner change to be reported back (XFixes), and the synthetic Ctrl+V.
// It posts real keys to whatever window has the focus: run it under
// xvfb-run. Without an X display it is not registered, with a message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/paste.hpp"
#include "platform/pasteboard.hpp"

namespace {

void BM_PasteSetAckAndKey(benchmark::State& state) {
    const std::string text = "a dictated sentence with ümlauts and a check mark ✓";
    if (auto opened = platform::pasteboard::current().open(); !opened) {
        state.SkipWithError(("no clipboard: " + opened.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto r = paste::paste(text);
        if (!r || *r) {
            state.SkipWithError(r ? "the paste keystroke could not be posted" : r.error().c_str());
            break;
        }
    }
}

double spread(const std::vector<double>& v) {
    if (v.empty()) return 0;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

[[maybe_unused]] const bool registered = [] {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "paste benchmark skipped: no X display (DISPLAY is not set)\n");
        return false;
    }
    benchmark::RegisterBenchmark("BM_PasteSetAckAndKey", BM_PasteSetAckAndKey)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("spread", spread);
    return true;
}();

}  // namespace
