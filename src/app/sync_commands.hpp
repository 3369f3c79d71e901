// The front end's commands of record sync and of the synchronised
// vocabulary lists: sync_now, sync_debug, get_dictionary, get_snippets.
#pragma once

namespace commands {

// Also connects the history store's change hook to record sync.
void register_sync_commands();

}  // namespace commands
