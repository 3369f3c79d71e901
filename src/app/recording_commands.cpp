#include "app/recording_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/app.hpp"
#include "notes/dock.hpp"
#include "notes/meeting_record.hpp"
#include "notes/recorder.hpp"

namespace commands {

void register_recording_commands() {
    register_command({"notes_undock", [](framework::App& app, const Args&) -> Result<Reply> {
                          notes::undock(app);
                          return Json(nullptr);
                      }});
    auto meeting_reply = [](std::expected<notes::Meeting, std::string> m) -> Result<Reply> {
        if (!m) return std::unexpected(m.error());
        return Reply::text(notes::to_compact(*m));
    };
    register_command({"notes_start",
                      [meeting_reply](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(title, args.opt_string("title"));
                          return meeting_reply(notes::start(app, title));
                      },
                      true});
    register_command({"notes_stop",
                      [meeting_reply](framework::App& app, const Args&) { return meeting_reply(notes::stop(app)); },
                      true});
    register_command({"notes_set_paused", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(paused, args.boolean("paused"));
                          CORVOLIN_TRY(stored, notes::set_paused(app, paused));
                          return Json(stored);
                      }});
    register_command({"notes_is_paused",
                      [](framework::App& app, const Args&) -> Result<Reply> { return Json(notes::is_paused(app)); }});
    register_command({"notes_current", [](framework::App& app, const Args&) -> Result<Reply> {
                          auto m = notes::current(app);
                          return m ? Reply::text(notes::to_compact(*m)) : Reply(Json(nullptr));
                      }});
    register_command(
        {"notes_readiness", [](framework::App&, const Args&) -> Result<Reply> { return Reply(notes::readiness()); }});
    register_command(
        {"notes_is_docked", [](framework::App&, const Args&) -> Result<Reply> { return Json(notes::is_docked()); }});
}

}  // namespace commands
