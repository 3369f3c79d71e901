// The commands over the meeting-detection state.
#pragma once

namespace commands {
// `meeting_set_detection`, `meeting_set_paused`, `meeting_current`, and the
// meeting pill's `meeting_pill_close`, `meeting_open_notetaker`,
// `set_overlay_hit_bounds` and `clear_overlay_hit_bounds`.
void register_meeting_commands();
}  // namespace commands
