// The front end's commands of the session, the history and the usage
// counters: get_auth, get_history, delete_history, get_usage.
#pragma once

namespace commands {

void register_account_commands();

}  // namespace commands
