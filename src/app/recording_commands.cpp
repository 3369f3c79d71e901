#include "app/recording_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/app.hpp"
#include "notes/dock.hpp"

namespace commands {

void register_recording_commands() {
    register_command({"notes_undock", [](framework::App& app, const Args&) -> Result<Reply> {
                          notes::undock(app);
                          return Json(nullptr);
                      }});
    register_command(
        {"notes_is_docked", [](framework::App&, const Args&) -> Result<Reply> { return Json(notes::is_docked()); }});
}

}  // namespace commands
