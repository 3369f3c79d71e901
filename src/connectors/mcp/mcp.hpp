// The MCP connector client: sessions, tool catalogs and the idempotency ledger
// (connectors/sessions.hpp). Its sessions run on the process's runtime
// (framework/async.hpp, included by the sources that run them), known here as
// `connectors::mcp::runtime`.
#pragma once

namespace framework::async {}

namespace connectors::mcp {

namespace runtime = framework::async;

class McpConnectors;

}  // namespace connectors::mcp
