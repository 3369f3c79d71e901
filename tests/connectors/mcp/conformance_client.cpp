// The MCP client the protocol's conformance runner drives: the runner starts
// it with the server's address as the last argument (and the scenario's name
// in MCP_CONFORMANCE_SCENARIO). It opens the conversation, lists the tools and
// calls each once with arguments made from its input schema, then closes.
// Exit status 0 when every step worked.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "connectors/mcp/client.hpp"

namespace mcp = connectors::mcp;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A plain value of each required (or listed) property of `schema`.
Json arguments_for(const Json* schema) {
    Json args = Json::object();
    if (!schema || !schema->is_object() || !schema->contains("properties")) return args;
    for (const auto& [name, prop] : (*schema)["properties"].items()) {
        std::string type = prop.is_object() && prop.contains("type") && prop["type"].is_string() ? prop["type"] : "";
        if (type == "number" || type == "integer")
            args[name] = 1;
        else if (type == "boolean")
            args[name] = true;
        else if (type == "string")
            args[name] = "test";
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVER_URL\n", argv[0]);
        return 2;
    }
    const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
    std::fprintf(stderr, "scenario %s against %s\n", scenario ? scenario : "(none)", argv[argc - 1]);
    auto client = mcp::Client::open(mcp::HttpServer{argv[argc - 1], std::nullopt},
                                    {"corvolin-conformance", "0.2.0", "conformance"}, 30s);
    if (!client) {
        std::fprintf(stderr, "open failed: %s\n", client.error().c_str());
        return 1;
    }
    auto tools = (*client)->list_tools(20s);
    if (!tools) {
        std::fprintf(stderr, "tools/list failed: %s\n", tools.error().c_str());
        return 1;
    }
    int failures = 0;
    for (const auto& tool : *tools) {
        auto result = (*client)->call_tool(tool.name, arguments_for(tool.input_schema.get()), nullptr, 20s);
        if (!result) {
            std::fprintf(stderr, "tools/call %s failed: %s\n", tool.name.c_str(), result.error().c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
