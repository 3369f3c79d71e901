// The front end's commands of the meeting library and its speakers.
#pragma once

namespace commands {

// Registers notes_library, notes_index, notes_get, notes_delete,
// notes_rename, notes_speakers, notes_name_speaker and notes_participants.
void register_notes_commands();

}  // namespace commands
