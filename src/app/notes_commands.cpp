#include "app/notes_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "framework/app.hpp"
#include "notes/library.hpp"
#include "store/record_list.hpp"

namespace commands {

void register_notes_commands() {
    // The live meetings: tombstones stay in the file for the sync only.
    register_command({"notes_library", [](framework::App& app, const Args&) -> Result<Reply> {
                          return Reply::text(notes::record_kind().reply_text(notes::library_raw(app)));
                      }});
    register_command({"notes_index", [](framework::App& app, const Args&) -> Result<Reply> {
                          return Reply::text(notes::to_compact(notes::index(app)));
                      }});
    register_command({"notes_get", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          auto m = notes::get(app, id);
                          return m ? Reply::text(notes::to_compact(*m)) : Reply(Json(nullptr));
                      }});
    register_command({"notes_delete", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_CHECK(notes::delete_meeting(app, id));
                          return Reply(Json(nullptr));
                      }});
    register_command({"notes_rename", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_TRY(title, args.string("title"));
                          CORVOLIN_CHECK(notes_rename(app, id, title));
                          return Reply(Json(nullptr));
                      }});
    register_command({"notes_speakers", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          return Reply::text(notes::speakers::to_compact(notes_speakers(app, id)));
                      }});
    register_command({"notes_name_speaker", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_TRY(slot, args.u32("slot"));
                          CORVOLIN_TRY(person_id, args.string("personId"));
                          CORVOLIN_TRY(name, args.string("name"));
                          CORVOLIN_TRY(rows, notes_name_speaker(app, id, slot, person_id, name));
                          return Reply::text(notes::speakers::to_compact(rows));
                      }});
    register_command({"notes_participants", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          return Reply(Json(notes_participants(app, id)));
                      }});
}

}  // namespace commands
