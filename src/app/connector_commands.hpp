// The front end's commands of connectors: settings and secrets, the list,
// connecting (by token or brokered sign-in), tools, health and tool calls.
#pragma once

namespace commands {

// Registers every connector_* command.
void register_connector_commands();

}  // namespace commands
