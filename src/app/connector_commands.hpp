// The front end's commands of connector settings and secrets.
#pragma once

namespace commands {

// Registers connector_set_config and connector_credential_store.
void register_connector_commands();

}  // namespace commands
