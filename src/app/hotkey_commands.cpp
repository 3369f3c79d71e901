#include "app/hotkey_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "os/hotkey.hpp"

namespace commands {

void register_hotkey_commands() {
    // A press of the dictation key when no take runs, its release when one does.
    register_command({"toggle_dictation", [](framework::App& app, const Args&) -> Result<Reply> {
                          CORVOLIN_CHECK(hotkey::toggle_dictation(app));
                          return Reply(Json(nullptr));
                      }});
}

}  // namespace commands
