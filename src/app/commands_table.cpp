// The command table: every command of the front end whose operation exists,
// registered by name with its argument keys in their order.
#include <nlohmann/json.hpp>

#include "app/account_commands.hpp"
#include "app/commands.hpp"
#include "app/connector_commands.hpp"
#include "app/hotkey_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/sync_commands.hpp"
#include "app/team_commands.hpp"
#include "app/vocab_commands.hpp"
#include "app/window_commands.hpp"
#include "framework/app.hpp"
#include "store/languages.hpp"
#include "app/intent_commands.hpp"
#include "app/dictation_commands.hpp"
#include "app/meeting_commands.hpp"
#include "app/notes_commands.hpp"
#include "app/mic_commands.hpp"
#include "app/recording_commands.hpp"
#include "notes/meeting.hpp"
#include "store/settings.hpp"

namespace commands {
namespace {

void register_settings_commands() {
    register_command({"get_settings", [](framework::App& app, const Args&) -> Result<Reply> {
                          return Reply::text(settings::get_settings(app.data_dir()));
                      }});
    register_command({"set_settings", [](framework::App& app, const Args& args) -> Result<Reply> {
                          // A record the reader refuses is an argument error; nothing is saved.
                          CORVOLIN_TRY(value, args.value("settings"));
                          if (value.is_null())
                              return std::unexpected(
                                  args.error("settings", describe_mismatch(value, "struct Settings")));
                          auto record = settings::from_value(value);
                          if (!record) return std::unexpected(args.error("settings", record.error()));
                          auto guard = settings::lock();
                          CORVOLIN_CHECK(settings::save(app.data_dir(), *record));
                          return Json(nullptr);
                      }});
    register_command(
        {"get_languages", [](framework::App&, const Args&) -> Result<Reply> { return languages::get_languages(); }});
}

}  // namespace

void register_all() {
    register_settings_commands();
    register_account_commands();
    register_team_commands();
    register_shell_commands();
    register_sync_commands();
    register_window_commands();
    register_meeting_commands();
    register_notes_commands();
    register_mic_commands();
    register_vocab_commands();
    register_hotkey_commands();
    register_intent_commands();
    register_dictation_commands();
    register_connector_commands();
    register_recording_commands();
}

}  // namespace commands
