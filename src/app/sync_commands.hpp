// The front end's commands of record sync and of the synchronised
// vocabulary lists: sync_now, sync_debug, get_dictionary, get_snippets.
#pragma once

namespace commands {

// Also sets up record sync (install_record_sync).
void register_sync_commands();

// The record kinds that record sync carries, in the order passes push, save
// and announce them (dictionary rows, snippets, history), and the stores'
// change hook connected to its kick. Called as the program starts; again is
// harmless.
void install_record_sync();

}  // namespace commands
