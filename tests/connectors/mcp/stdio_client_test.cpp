#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/diag.hpp"
#include "connectors/mcp/client.hpp"
#include "connectors/mcp/mcp_fixture.hpp"

namespace mcp_stdio_test {

using namespace mcp_fixture;
using namespace std::chrono_literals;

// What the server hears when it asks us things during a call.
const std::string ASKED =
    "ping answered; roots/list refused -32601; sampling/createMessage refused -32601; elicitation/create refused "
    "-32601";

TEST(McpStdioPeerTest, ServerEverythingListsAndCallsTools) {
    diag::Capture quiet;
    ::setenv("CORVOLIN_MCP_TEST_OWN_KEY", "must-not-leak", 1);
    mcp::StdioServer server{"node", {EVERYTHING, "stdio"}, {{"GIVEN_TO_SERVER", "yes"}}};
    auto client = mcp::Client::open(server, options(), 30s);
    ::unsetenv("CORVOLIN_MCP_TEST_OWN_KEY");
    ASSERT_TRUE(client) << client.error();
    auto& c = **client;
    ASSERT_TRUE(c.server_info());
    EXPECT_EQ(c.server_info()->name, "mcp-servers/everything");
    EXPECT_FALSE(c.server_info()->version.empty());
    EXPECT_EQ(c.protocol_version(), "2025-11-25");

    auto tools = c.list_tools(20s);
    ASSERT_TRUE(tools) << tools.error();
    std::set<std::string> names;
    for (const auto& t : *tools) names.insert(t.name);
    for (const char* expected : {"echo", "get-sum", "get-env", "trigger-long-running-operation"})
        EXPECT_TRUE(names.contains(expected)) << expected;

    auto echo = c.call_tool("echo", Json{{"message", "hello"}}, nullptr, 20s);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(text_of(*echo), "Echo: hello");
    EXPECT_FALSE(echo->is_error);

    Json meta = {{"progressToken", 7}};
    auto sum = c.call_tool("get-sum", Json{{"a", 2}, {"b", 3}}, &meta, 20s);
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_NE(text_of(*sum).find('5'), std::string::npos) << text_of(*sum);

    // The child sees the base environment and its own variables, never the
    // program's own keys.
    auto env = c.call_tool("get-env", Json::object(), nullptr, 20s);
    ASSERT_TRUE(env) << env.error();
    auto seen = Json::parse(text_of(*env));
    EXPECT_EQ(seen["GIVEN_TO_SERVER"], "yes");
    EXPECT_TRUE(seen.contains("PATH"));
    EXPECT_FALSE(seen.contains("CORVOLIN_MCP_TEST_OWN_KEY"));
    EXPECT_FALSE(seen.contains("CORVOLIN_SYNC_BASE"));
}

TEST(McpStdioPeerTest, InitializeOutcomes) {
    diag::Capture quiet;
    struct Case {
        const char* mode;
        const char* error;  // expected in the open error; empty: opens
        const char* version;
        bool described;
    };
    const Case cases[] = {
        {"normal", "", "2025-11-25", true},
        {"old-version", "", "2024-11-05", true},
        {"no-info", "", "2025-11-25", false},
        {"init-401", "initialize: MCP error -32001: 401 (JSON-RPC error -32001)", "", false},
        {"future-version", "the server's protocol version 2099-01-01 is not supported", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Log log;
        auto client = mcp::Client::open(our_server(c.mode, log), options(), 30s);
        if (*c.error) {
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error(), c.error);
            continue;
        }
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ((*client)->protocol_version(), c.version);
        EXPECT_EQ((*client)->server_info().has_value(), c.described);
        if (c.described) {
            EXPECT_EQ((*client)->server_info()->version, "1.2.3");
        }
        auto init = log.with("method", "initialize");
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0]["params"]["clientInfo"], Json::parse(R"({"name":"CorvoLin","version":"0.2.0"})"));
    }
}

TEST(McpStdioPeerTest, AServerThatCannotStartSaysWhy) {
    auto children_before = children();
    auto client = mcp::Client::open(mcp::StdioServer{"/nonexistent/mcp-server", {}, {}}, options(), 30s);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "failed to start /nonexistent/mcp-server: No such file or directory (os error 2)");
    EXPECT_EQ(children(), children_before);
}

TEST(McpStdioPeerTest, ToolListsFollowCursorsToTheEnd) {
    diag::Capture quiet;
    struct Case {
        const char* mode;
        std::size_t tools;
        const char* error;
    };
    const Case cases[] = {
        {"paginated", 9, ""},
        {"repeat-cursor", 0, "tools/list: the server repeated a page cursor"},
        {"nameless", 0, "tools/list: a listed tool has no name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Log log;
        auto client = mcp::Client::open(our_server(c.mode, log), options(), 30s);
        ASSERT_TRUE(client) << client.error();
        auto tools = (*client)->list_tools(20s);
        if (*c.error) {
            ASSERT_FALSE(tools);
            EXPECT_EQ(tools.error(), c.error);
            continue;
        }
        ASSERT_TRUE(tools) << tools.error();
        EXPECT_EQ(tools->size(), c.tools);
        std::vector<Json> cursors;
        for (auto& e : log.with("method", "tools/list")) cursors.push_back(e["cursor"]);
        EXPECT_EQ(Json(cursors), Json::parse(R"([null,"1","2"])"));
    }
}

TEST(McpStdioPeerTest, ToolResultsKeepErrorsStructuredContentAndMeta) {
    diag::Capture quiet;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    auto& c = **client;

    auto tools = c.list_tools(20s);
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ(tools->front().name, "echo");
    EXPECT_EQ(tools->front().read_only_hint, true);
    EXPECT_EQ(tools->front().idempotent_hint, true);

    auto failed = c.call_tool("fail", Json::object(), nullptr, 20s);
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_TRUE(failed->is_error);
    EXPECT_EQ(text_of(*failed), "it broke");

    Json meta = {{"idempotencyKey", "k-1"}};
    auto weather = c.call_tool("weather", Json::object(), &meta, 20s);
    ASSERT_TRUE(weather) << weather.error();
    ASSERT_EQ(weather->content.size(), 2u);
    EXPECT_EQ(weather->content[1].type, "image");
    ASSERT_TRUE(weather->structured);
    EXPECT_EQ((*weather->structured)["temperature"], 21);

    auto asked = c.call_tool("ask", Json::object(), nullptr, 20s);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(text_of(*asked), ASKED);

    auto unknown = c.call_tool("nope", Json::object(), nullptr, 20s);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "tools/call: MCP error -32602: Unknown tool: nope (JSON-RPC error -32602)");

    auto calls = log.with("method", "tools/call");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["meta"], nullptr);
    EXPECT_EQ(calls[1]["meta"], meta);
}

TEST(McpStdioPeerTest, BadOutputFromTheServer) {
    diag::Capture captured;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    struct Case {
        const char* name;
        Json args;
        const char* text;   // the call's text when it succeeds
        const char* error;  // or its error
        const char* line;   // a diagnostic line expected
    };
    const Case cases[] = {
        {"non-JSON line",
         {{"lines", {"this is not JSON"}}},
         "after the noise",
         "",
         "[connectors] test-server: ignored a message that is not JSON"},
        {"no id or result",
         {{"lines", {R"({"jsonrpc":"2.0"})"}}},
         "after the noise",
         "",
         "[connectors] test-server: ignored a message with neither a method nor an id"},
        {"unknown id", {{"lines", {R"({"jsonrpc":"2.0","id":9999,"result":{}})"}}}, "after the noise", "", ""},
        {"content not a list",
         {{"reply", {{"result", {{"content", "text"}}}}}},
         "",
         "tools/call: the tool result's content is not a list",
         ""},
        {"server request",
         {{"lines", {R"({"jsonrpc":"2.0","id":"r1","method":"roots/list"})"}}},
         "after the noise",
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        auto r = (*client)->call_tool("raw", c.args, nullptr, 20s);
        if (*c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(text_of(*r), c.text);
        }
        if (*c.line) {
            auto lines = captured.err_lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        }
    }
    // The conversation still works after all of it.
    auto echo = (*client)->call_tool("echo", Json{{"message", "still here"}}, nullptr, 20s);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(text_of(*echo), "Echo: still here");
}

TEST(McpStdioPeerTest, OversizedLineEndsTheConversation) {
    diag::Capture quiet;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    auto r = (*client)->call_tool("raw", Json{{"big", mcp::MAX_MESSAGE_BYTES + 10}, {"silent", true}}, nullptr, 20s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tools/call: the server sent a line longer than 16777216 bytes");
    auto later = (*client)->call_tool("echo", Json{{"message", "x"}}, nullptr, 20s);
    ASSERT_FALSE(later);
}

// Requests are written straight to the pipe when nothing waits before them;
// one the pipe cannot take at once (far above its 64 KiB) goes to the writer,
// and the messages of other threads must neither cut into it nor overtake the
// part still queued.
TEST(McpStdioPeerTest, ConcurrentCallsLargerThanThePipeArriveWhole) {
    diag::Capture quiet;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    // Each of eight threads sends a large message, then small ones.
    constexpr std::size_t THREADS = 8, CALLS = 6;
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < THREADS * CALLS; ++i)
        messages.push_back(i % CALLS ? "small " + std::to_string(i)
                                     : std::string(300 * 1024 + i, static_cast<char>('a' + i / CALLS)));
    std::vector<std::string> answers(messages.size());
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < THREADS; ++t)
        callers.emplace_back([&, t] {
            for (std::size_t i = t * CALLS; i < (t + 1) * CALLS; ++i) {
                auto r = (*client)->call_tool("echo", Json{{"message", messages[i]}}, nullptr, 20s);
                answers[i] = r ? text_of(*r) : "failed: " + r.error();
            }
        });
    for (auto& t : callers) t.join();
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_TRUE(answers[i] == "Echo: " + messages[i]) << i << ": " << answers[i].substr(0, 80);
    auto after = (*client)->call_tool("echo", Json{{"message", "after"}}, nullptr, 20s);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(text_of(*after), "Echo: after");
}

TEST(McpStdioPeerTest, ExitMidCallFailsPendingAndLaterRequestsAtOnce) {
    diag::Capture quiet;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    auto started = std::chrono::steady_clock::now();
    auto r = (*client)->call_tool("exit", Json::object(), nullptr, 20s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tools/call: the server exited with status 3");
    auto later = (*client)->list_tools(20s);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "tools/list: the server exited with status 3");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(McpStdioPeerTest, MegabytesOfStderrNeverStallTheServer) {
    diag::Capture captured;
    Log log;
    auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    // 10 MB in lines of 5,000 bytes, each forwarded cut to the bound.
    auto r = (*client)->call_tool("stderr", Json{{"bytes", 10 * 1024 * 1024}, {"width", 5000}}, nullptr, 60s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text_of(*r), "wrote stderr");
    const std::string prefix = "[connectors] test-server: ";
    std::size_t forwarded = 0;
    EXPECT_TRUE(eventually([&] {
        forwarded = 0;
        for (const auto& line : captured.err_lines())
            if (line.starts_with(prefix + "xxx")) {
                ++forwarded;
                if (line.size() != prefix.size() + mcp::MAX_STDERR_LINE) return false;
            }
        return forwarded == (10 * 1024 * 1024 + 5000) / 5001;
    })) << forwarded;
}

TEST(McpStdioPeerTest, DroppedSessionsLeaveNoChildZombieOrDescriptor) {
    diag::Capture quiet;
    auto children_before = children();
    // The first session builds the shared runtime, whose descriptors stay.
    {
        Log log;
        ASSERT_TRUE(mcp::Client::open(our_server("normal", log), options(), 30s));
    }
    ASSERT_TRUE(eventually([&] { return children() == children_before; }));
    auto fds_before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        Log log;
        auto client = mcp::Client::open(our_server("normal", log), options(), 30s);
        ASSERT_TRUE(client) << client.error();
    }
    // A server that ignores its closed input is ended by signal.
    {
        mcp::StdioServer stubborn{"node",
                                  {"-e",
                                   "process.stdin.resume(); process.stdin.on('end', () => {}); "
                                   "setInterval(() => {}, 1000);"},
                                  {}};
        auto client = mcp::Client::open(stubborn, options(), 300ms);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error(), "initialize: no response within 300ms");
    }
    EXPECT_TRUE(eventually([&] { return children() == children_before; }, 30s));
    EXPECT_TRUE(eventually([&] { return open_descriptors() == fds_before; }, 10s))
        << open_descriptors() << " descriptors, " << fds_before << " before";
}

TEST(McpStdioPeerTest, DeadlinesRunOnTheProgramClock) {
    diag::Capture quiet;
    clk::TestClock clock(clk::TestClock::Mode::manual);
    clk::Use use(clock);
    Log log;
    std::optional<std::expected<std::shared_ptr<mcp::Client>, std::string>> silent;
    std::thread opener([&] { silent = mcp::Client::open(our_server("silent-init", log), options(), 30s); });
    // Nothing happens in real time until the program clock passes 30 s.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(silent.has_value());
    clock.advance(29s);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(silent.has_value());
    clock.advance(2s);
    opener.join();
    ASSERT_FALSE(*silent);
    EXPECT_EQ(silent->error(), "initialize: no response within 30s");

    Log slow_log;
    auto client = mcp::Client::open(our_server("normal", slow_log), options(), 30s);
    ASSERT_TRUE(client) << client.error();
    std::optional<std::expected<mcp::ToolResult, std::string>> slow;
    std::thread caller([&] { slow = (*client)->call_tool("slow", Json{{"ms", 1500}}, nullptr, 20s); });
    std::this_thread::sleep_for(200ms);
    clock.advance(21s);
    caller.join();
    ASSERT_FALSE(*slow);
    EXPECT_EQ(slow->error(), "tools/call: no response within 20s");
    // The server is told, and its late reply is dropped: the next call gets
    // its own answer.
    EXPECT_TRUE(eventually([&] { return !slow_log.with("method", "slow-done").empty(); }, 5s));
    auto cancelled = slow_log.with("method", "notifications/cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["params"]["reason"], "no response within 20s");
    auto echo = (*client)->call_tool("echo", Json{{"message", "after"}}, nullptr, 20s);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(text_of(*echo), "Echo: after");

    // Ending the children runs on the program clock as well.
    client->reset();
    EXPECT_TRUE(eventually([&] {
        clock.advance(1s);
        return children().empty();
    }));
}

}  // namespace mcp_stdio_test
