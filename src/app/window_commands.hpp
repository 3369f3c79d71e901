// The commands of the pill and the main window: show_main, expand_pill,
// set_pill_hit_areas.
#pragma once

namespace commands {

void register_window_commands();

}  // namespace commands
