#include "app/mic_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/commands.hpp"
#include "dictation/mic.hpp"
#include "framework/app.hpp"

namespace commands {

void register_mic_commands() {
    // Asking the sound server may take a moment: off the main thread.
    register_command(
        {"list_input_devices",
         [](framework::App&, const Args&) -> Result<Reply> { return Reply(mic::to_json(mic::list_input_devices())); },
         /*async=*/true});
    register_command({"set_input_device", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(name, args.string("name"));
                          return done(mic::set_input_device(app, name));
                      }});
    register_command({"keep_input_device", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(declined, args.string("declined"));
                          CORVOLIN_TRY(keep, args.string("keep"));
                          return done(mic::keep_input_device(app, declined, keep));
                      }});
}

}  // namespace commands
