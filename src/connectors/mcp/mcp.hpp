// The MCP connector client: sessions, tool catalogs and the idempotency ledger.
// Its sessions run on the process's runtime (framework/async.hpp, included by
// the sources that run them), known here as `connectors::mcp::runtime`.
#pragma once

#include <memory>
#include <mutex>

namespace framework::async {}

namespace connectors::mcp {

namespace runtime = framework::async;

class McpConnectors {
public:
    static std::shared_ptr<McpConnectors> create() { return std::make_shared<McpConnectors>(); }

private:
    std::mutex mutex_;
};

}  // namespace connectors::mcp
