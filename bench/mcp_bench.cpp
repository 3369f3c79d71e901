// `tools/call echo` on server-everything: our MCP client and the SDK's own
// (bench/mcp_sdk_echo.mjs) in one run, over stdio (each client its own
// server) and over streamable HTTP (one server for both). Median and p99 of
// 2,000 calls after a warm-up; the goal is ours_median / sdk_median <= 1.0
// and ours_p99 / sdk_p99 <= 1.2 on both.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "connectors/mcp/client.hpp"
#include "platform/process.hpp"

namespace mcp_bench {

namespace mcp = connectors::mcp;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int WARMUP = 200;
constexpr int CALLS = 2000;

const fs::path SOURCE = fs::path(__FILE__).parent_path().parent_path();
const std::string EVERYTHING =
    (SOURCE / "tests/peers/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

std::expected<Figures, std::string> ours(const mcp::Server& server) {
    auto client = mcp::Client::open(server, {"corvolin-bench", "0.2.0", "bench"}, 30s);
    if (!client) return std::unexpected(client.error());
    Json args = {{"message", "bench"}};
    for (int i = 0; i < WARMUP; ++i)
        if (auto r = (*client)->call_tool("echo", args, nullptr, 20s); !r) return std::unexpected(r.error());
    std::vector<double> took;
    took.reserve(CALLS);
    for (int i = 0; i < CALLS; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto r = (*client)->call_tool("echo", args, nullptr, 20s);
        if (!r) return std::unexpected(r.error());
        took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))]; };
    return Figures{at(0.5), at(0.99)};
}

std::expected<Figures, std::string> sdk(const std::string& where) {
    auto ran = platform::process::run(
        {"node", (SOURCE / "bench/mcp_sdk_echo.mjs").string(), where, std::to_string(WARMUP), std::to_string(CALLS)},
        platform::process::Options::within(300s));
    if (!ran) return std::unexpected(ran.error());
    if (!ran->success()) return std::unexpected("the SDK's run failed: " + ran->err);
    auto out = Json::parse(ran->out, nullptr, false);
    if (!out.is_object()) return std::unexpected("the SDK's run printed no figures");
    return Figures{out["median_us"].get<double>(), out["p99_us"].get<double>()};
}

void report(benchmark::State& state, const Figures& o, const Figures& s) {
    state.counters["ours_median_us"] = o.median_us;
    state.counters["ours_p99_us"] = o.p99_us;
    state.counters["sdk_median_us"] = s.median_us;
    state.counters["sdk_p99_us"] = s.p99_us;
    state.counters["median_vs_sdk"] = o.median_us / s.median_us;
    state.counters["p99_vs_sdk"] = o.p99_us / s.p99_us;
}

void BM_McpEchoStdio(benchmark::State& state) {
    diag::Capture quiet;
    for (auto _ : state) {
        auto o = ours(mcp::StdioServer{"node", {EVERYTHING, "stdio"}, {}});
        auto s = sdk("stdio");
        if (!o || !s) {
            state.SkipWithError((o ? s.error() : o.error()).c_str());
            return;
        }
        report(state, *o, *s);
    }
}
BENCHMARK(BM_McpEchoStdio)->Iterations(1)->Unit(benchmark::kSecond);

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void BM_McpEchoHttp(benchmark::State& state) {
    diag::Capture quiet;
    int port = free_port();
    auto server =
        platform::process::start({"node", EVERYTHING, "streamableHttp"}, false, {"PORT=" + std::to_string(port)});
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    // Its log lines are read and dropped, so that it never blocks on them.
    std::thread drain([fd = server->out_fd] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {}
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    std::this_thread::sleep_for(2s);
    for (auto _ : state) {
        auto o = ours(mcp::HttpServer{url, std::nullopt});
        auto s = sdk(url);
        if (!o || !s) {
            state.SkipWithError((o ? s.error() : o.error()).c_str());
            break;
        }
        report(state, *o, *s);
    }
    platform::process::signal(*server, SIGTERM);
    drain.join();
    platform::process::wait(*server);
}
BENCHMARK(BM_McpEchoHttp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace mcp_bench
