// The commands over the meeting-detection state.
#pragma once

namespace commands {
// `meeting_set_detection`, `meeting_set_paused` and `meeting_current`.
void register_meeting_commands();
}  // namespace commands
