// The commands of the meeting recording in progress and of the docked notes
// window.
#pragma once

namespace commands {
// `notes_undock`, `notes_is_docked` and the recording's commands.
void register_recording_commands();
}  // namespace commands
