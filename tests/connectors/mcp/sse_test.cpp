#include "connectors/mcp/sse.hpp"

#include <gtest/gtest.h>

namespace mcp_sse_test {

namespace sse = connectors::mcp::sse;

// Every event of `chunks` fed in turn, as "type:data" strings.
std::vector<std::string> read_all(sse::Reader& reader, const std::vector<std::string>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        auto events = reader.feed(c);
        EXPECT_TRUE(events) << events.error();
        if (!events) break;
        for (const auto& e : *events) out.push_back(e.type + ":" + e.data);
    }
    return out;
}

TEST(McpEventStream, ReadsFieldsWhateverTheLineEndsAndChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> events;
        std::string last_id;
        std::optional<int> retry_ms;
    };
    const Case cases[] = {
        {"one event", {"data: {\"a\":1}\n\n"}, {"message:{\"a\":1}"}, "", std::nullopt},
        {"crlf and cr", {"data: x\r\n\r\ndata: y\r\r"}, {"message:x", "message:y"}, "", std::nullopt},
        {"split anywhere", {"da", "ta: he", "llo\r", "\n", "\r\n"}, {"message:hello"}, "", std::nullopt},
        {"data lines joined", {"data: a\ndata: b\ndata\n\n"}, {"message:a\nb\n"}, "", std::nullopt},
        {"id, retry, comments", {": keep-alive\nid: e7\nretry: 250\ndata: z\n\n"}, {"message:z"}, "e7", 250},
        {"named event", {"event: endpoint\ndata: /x\n\n"}, {"endpoint:/x"}, "", std::nullopt},
        {"unfinished event", {"id: 3\ndata: cut"}, {}, "3", std::nullopt},
        {"bad retry ignored", {"retry: soon\ndata: q\n\n"}, {"message:q"}, "", std::nullopt},
        {"no data, no event", {"id: 4\n\n"}, {}, "4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sse::Reader reader(1024);
        EXPECT_EQ(read_all(reader, c.chunks), c.events);
        EXPECT_EQ(reader.last_event_id(), c.last_id);
        EXPECT_EQ(reader.retry(), c.retry_ms ? std::optional(std::chrono::milliseconds(*c.retry_ms)) : std::nullopt);
    }
}

TEST(McpEventStream, AnEventOrLineAboveTheBoundFails) {
    sse::Reader long_line(16);
    EXPECT_EQ(long_line.feed("data: 0123456789abcdef").error(), "an event line longer than 16 bytes");

    sse::Reader long_event(16);
    auto first = long_event.feed("data: 0123456789\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(long_event.feed("data: 0123456789\n").error(), "an event longer than 16 bytes");
}

}  // namespace mcp_sse_test
