// The updater's download and signature check of a 64 MB package from the
// loopback release peer, against `curl` writing the same file plus
// `minisign -V` checking it. Both run in turns within each iteration (on a
// shared machine the speed drifts from one minute to the next); the ratio of
// their medians is reported and must stay at or below 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/updater.hpp"
#include "peers/update_package.hpp"
#include "peers/update_peer.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace updater_bench {

namespace fs = std::filesystem;

struct Release {
    test_support::TempDir dir{"updater-bench"};
    update_package::Key key = update_package::Key::make(dir / "key");
    std::string signature;
    peers::UpdatePeer peer;
    std::string url;

    Release() {
        std::string package(64u << 20, '\0');
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(package.data() + i, &x, 8);
        }
        update_package::write_file(dir / "package.tar.gz", package);
        signature = key.sign(dir / "package.tar.gz");
        peer.serve("/package.tar.gz", peers::UpdatePeer::File::of(std::move(package)));
        url = peer.url("/package.tar.gz");
    }
};

double seconds_of(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_UpdaterDownloadAndCheck64MB(benchmark::State& state) {
    static Release r;
    const std::string pubkey = r.key.pubkey_b64();
    const std::string sig_b64 = update_package::base64(r.signature);
    std::vector<double> ours, reference;
    for (auto _ : state) {
        ours.push_back(seconds_of([&] {
            auto got = framework::updater::fetch_to_file(r.url, r.dir / "ours.tar.gz", {}, {});
            if (!got) return state.SkipWithError(got.error().c_str());
            if (auto ok = framework::updater::verify_package(r.dir / "ours.tar.gz", sig_b64, pubkey); !ok)
                state.SkipWithError(ok.error().c_str());
        }));
        reference.push_back(seconds_of([&] {
            auto curl = platform::process::run({"curl", "-sS", "-o", (r.dir / "curl.tar.gz").string(), r.url});
            auto check = platform::process::run({"minisign", "-V", "-q", "-p", r.key.pub.string(), "-m",
                                                 (r.dir / "curl.tar.gz").string(), "-x",
                                                 (r.dir / "package.tar.gz.minisig").string()});
            if (!curl || !curl->success() || !check || !check->success())
                state.SkipWithError("curl or minisign failed");
        }));
    }
    const double ratio = median(ours) / median(reference);
    state.counters["ours_ms"] = median(ours) * 1000;
    state.counters["curl_minisign_ms"] = median(reference) * 1000;
    state.counters["ratio"] = ratio;
    if (ratio > 1.5) state.SkipWithError("slower than 1.5x of curl plus minisign -V");
}
BENCHMARK(BM_UpdaterDownloadAndCheck64MB)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace updater_bench
