// The managed connector state: the client that connector commands and the voice
// agent share.
#pragma once

#include <memory>

#include "connectors/mcp/mcp.hpp"

struct Connectors {
    std::shared_ptr<connectors::mcp::McpConnectors> client;
};
