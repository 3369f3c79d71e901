// A tool call through the connector client (ledger lookup and record, the
// cached tool list, the live session) against the MCP client's bare
// `tools/call` on that same session: `echo` of server-everything standing in
// for GitHub, calls of the two kinds interleaved, median and p99 of 2,000
// each after a warm-up. The goal is invoke_median / bare_median <= 1.1. The
// first call (starting the server, initialize, listing the tools) is
// reported besides.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/diag.hpp"
#include "connectors/mcp/client.hpp"
#include "connectors/remote.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"

namespace connector_invoke_bench {

namespace mcp = connectors::mcp;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int WARMUP = 200;
constexpr int CALLS = 2000;

const fs::path SOURCE = fs::path(__FILE__).parent_path().parent_path();
const std::string EVERYTHING =
    (SOURCE / "tests/peers/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double at(std::vector<double>& took, double q) {
    std::sort(took.begin(), took.end());
    return took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))];
}

void BM_ConnectorInvoke(benchmark::State& state) {
    diag::Capture quiet;
    const fs::path home = fs::temp_directory_path() / ("corvolin-invoke-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CORVOLIN_CREDENTIAL_STORE", "file", 1);
    connectors::tokens::reset();
    connectors::remote::Patch patch;
    connectors::remote::Override o;
    o.transport = connectors::Stdio{"node", {EVERYTHING, "stdio"}, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token"}}, {}};
    patch.connectors["github"] = o;
    connectors::remote::replace(patch);

    for (auto _ : state) {
        if (!connectors::tokens::set("github", "token", "bench-token")) {
            state.SkipWithError("the secret could not be stored");
            break;
        }
        mcp::McpConnectors client;
        const Json args = {{"message", "bench"}};
        auto first_start = std::chrono::steady_clock::now();
        auto first = client.invoke("github", "echo", args, "");
        const double first_us = micros_since(first_start);
        auto session = client.session("github");
        if (!first || !session) {
            state.SkipWithError((first ? session.error() : first.error()).user_message().c_str());
            break;
        }
        std::vector<double> through, bare;
        through.reserve(CALLS);
        bare.reserve(CALLS);
        bool failed = false;
        for (int i = 0; i < WARMUP + CALLS && !failed; ++i) {
            // Keys of their own, as the agent's steps have: each call looks
            // through the ledger and records its result.
            auto start = std::chrono::steady_clock::now();
            failed |= !client.invoke("github", "echo", args, mcp::idempotency_key("bench", static_cast<unsigned>(i)));
            const double t1 = micros_since(start);
            start = std::chrono::steady_clock::now();
            failed |= !(*session)->call_tool("echo", args, nullptr, 20s);
            const double t2 = micros_since(start);
            if (i >= WARMUP) {
                through.push_back(t1);
                bare.push_back(t2);
            }
        }
        if (failed) {
            state.SkipWithError("a call failed");
            break;
        }
        state.counters["first_call_ms"] = first_us / 1000;
        state.counters["invoke_median_us"] = at(through, 0.5);
        state.counters["invoke_p99_us"] = at(through, 0.99);
        state.counters["bare_median_us"] = at(bare, 0.5);
        state.counters["bare_p99_us"] = at(bare, 0.99);
        state.counters["median_vs_bare"] = at(through, 0.5) / at(bare, 0.5);
        session->reset();
        client.reset("github");
    }
    connectors::remote::replace({});
    connectors::tokens::reset();
    fs::remove_all(home);
}
BENCHMARK(BM_ConnectorInvoke)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace connector_invoke_bench
