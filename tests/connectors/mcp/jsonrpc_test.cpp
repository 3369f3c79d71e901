#include "connectors/mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

namespace mcp_jsonrpc_test {

namespace jsonrpc = connectors::mcp::jsonrpc;
using Json = nlohmann::json;
using Kind = jsonrpc::Incoming::Kind;

TEST(McpJsonRpc, SortsWhatTheServerSends) {
    struct Case {
        const char* text;
        Kind kind;
        std::optional<std::int64_t> id;
        const char* method_or_error;  // method, the error text, or the problem
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"result":{"x":1}})", Kind::response, 7, ""},
        {R"({"jsonrpc":"2.0","id":8,"error":{"code":-32001,"message":"401"}})", Kind::response, 8,
         "401 (JSON-RPC error -32001)"},
        {R"({"jsonrpc":"2.0","id":"s1","method":"ping"})", Kind::request, std::nullopt, "ping"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})", Kind::notification, std::nullopt,
         "notifications/progress"},
        {"not json at all", Kind::invalid, std::nullopt, "a message that is not JSON"},
        {R"([1,2])", Kind::invalid, std::nullopt, "a message that is not a JSON object"},
        {R"({"jsonrpc":"2.0"})", Kind::invalid, std::nullopt, "a message with neither a method nor an id"},
        {R"({"jsonrpc":"2.0","id":3})", Kind::invalid, 3, "a reply with neither a result nor an error"},
        {R"({"jsonrpc":"2.0","id":"x","result":{}})", Kind::response, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto in = jsonrpc::classify(std::string_view(c.text));
        EXPECT_EQ(in.kind, c.kind);
        EXPECT_EQ(in.id, c.id);
        if (c.kind == Kind::request || c.kind == Kind::notification) {
            EXPECT_EQ(in.method, c.method_or_error);
        }
        if (c.kind == Kind::invalid) {
            EXPECT_EQ(in.problem, c.method_or_error);
        }
        if (c.kind == Kind::response && *c.method_or_error) {
            EXPECT_EQ(in.error, c.method_or_error);
        }
    }
    // A server request keeps its id as sent, for the answer.
    auto ping = jsonrpc::classify(std::string_view(R"({"jsonrpc":"2.0","id":"s1","method":"ping"})"));
    EXPECT_EQ(Json::parse(jsonrpc::reply(ping.raw_id, Json::object())),
              Json::parse(R"({"jsonrpc":"2.0","id":"s1","result":{}})"));
}

TEST(McpJsonRpc, InitializeOffersTheNewestVersionAndAcceptsOnlyThoseItSpeaks) {
    auto params = jsonrpc::initialize_params("CorvoLin", "0.2.0");
    EXPECT_EQ(params, Json::parse(R"({"protocolVersion":"2025-11-25","capabilities":{},
                                       "clientInfo":{"name":"CorvoLin","version":"0.2.0"}})"));

    for (const char* v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}) {
        auto got =
            jsonrpc::read_initialize({{"protocolVersion", v}, {"serverInfo", {{"name", "s"}, {"version", "1"}}}});
        ASSERT_TRUE(got) << v;
        EXPECT_EQ(got->protocol_version, v);
        EXPECT_EQ(got->server->name, "s");
    }
    auto future = jsonrpc::read_initialize({{"protocolVersion", "2099-01-01"}});
    EXPECT_EQ(future.error(), "the server's protocol version 2099-01-01 is not supported");
    auto bare = jsonrpc::read_initialize({{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->server);
    EXPECT_FALSE(jsonrpc::read_initialize(Json::object()));
}

TEST(McpJsonRpc, ToolPagesKeepAnnotationsAndRefuseNamelessTools) {
    auto page = jsonrpc::read_tool_page(Json::parse(R"({"tools":[
        {"name":"echo","description":"Echoes","inputSchema":{"type":"object"},
         "annotations":{"readOnlyHint":true,"destructiveHint":false}},
        {"name":"plain","inputSchema":{"type":"object"},"annotations":{"title":"Plain"}},
        {"name":"bare"}],"nextCursor":"p2"})"));
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->tools.size(), 3u);
    const auto& echo = page->tools[0];
    EXPECT_EQ(echo.description, "Echoes");
    EXPECT_EQ(*echo.input_schema, Json::parse(R"({"type":"object"})"));
    EXPECT_TRUE(echo.has_annotations);
    EXPECT_EQ(echo.read_only_hint, true);
    EXPECT_EQ(echo.destructive_hint, false);
    EXPECT_EQ(echo.idempotent_hint, std::nullopt);
    EXPECT_TRUE(page->tools[1].has_annotations);
    EXPECT_EQ(page->tools[1].read_only_hint, std::nullopt);
    EXPECT_FALSE(page->tools[2].has_annotations);
    EXPECT_EQ(page->next_cursor, "p2");

    const std::pair<const char*, const char*> bad[] = {
        {R"({"tools":[{"description":"x"}]})", "a listed tool has no name"},
        {R"({"tools":[{"name":""}]})", "a listed tool has no name"},
        {R"({"tools":{}})", "the tool list holds no list of tools"},
        {R"({"tools":[],"nextCursor":5})", "the tool list's cursor is not a string"},
    };
    for (const auto& [text, error] : bad) EXPECT_EQ(jsonrpc::read_tool_page(Json::parse(text)).error(), error) << text;
}

TEST(McpJsonRpc, ToolResultsKeepTypedContent) {
    auto result = jsonrpc::read_tool_result(Json::parse(R"({
        "content":[{"type":"text","text":"sunny"},{"type":"image","data":"aGk=","mimeType":"image/png"}],
        "structuredContent":{"t":21},"isError":true})"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->content.size(), 2u);
    EXPECT_EQ(result->content[0].text, "sunny");
    EXPECT_EQ(result->content[1].type, "image");
    EXPECT_EQ(result->content[1].text, std::nullopt);
    EXPECT_EQ((*result->content[1].raw)["mimeType"], "image/png");
    EXPECT_EQ(*result->structured, Json::parse(R"({"t":21})"));
    EXPECT_TRUE(result->is_error);

    auto empty = jsonrpc::read_tool_result(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->content.empty());
    EXPECT_FALSE(empty->structured);

    const std::pair<const char*, const char*> bad[] = {
        {R"({"content":"text"})", "the tool result's content is not a list"},
        {R"({"content":[{"text":"no type"}]})", "a content item of the tool result has no type"},
        {R"({"content":["bare"]})", "a content item of the tool result has no type"},
        {R"([])", "the tool result is not an object"},
    };
    for (const auto& [text, error] : bad)
        EXPECT_EQ(jsonrpc::read_tool_result(Json::parse(text)).error(), error) << text;
}

}  // namespace mcp_jsonrpc_test
