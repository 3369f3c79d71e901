// The MCP connector client: sessions, tool catalogs and the idempotency ledger.
#pragma once

#include <memory>
#include <mutex>

namespace connectors::mcp {

class McpConnectors {
public:
    static std::shared_ptr<McpConnectors> create() { return std::make_shared<McpConnectors>(); }

private:
    std::mutex mutex_;
};

}  // namespace connectors::mcp
