#include "app/account_commands.hpp"

#include <nlohmann/json.hpp>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "store/history.hpp"
#include "account/usage.hpp"

namespace commands {

void register_account_commands() {
    // The session's user record, never its token.
    register_command(
        {"get_auth", [](framework::App& app, const Args&) -> Result<Reply> { return Reply(auth::get_auth(app)); }});
    // The live entries in file order; tombstones stay out of the front end.
    register_command({"get_history", [](framework::App& app, const Args&) -> Result<Reply> {
                          nlohmann::ordered_json list = nlohmann::ordered_json::array();
                          for (const auto& e : history::load_all(app))
                              if (!e.deleted) list.push_back(history::to_value(e));
                          return Reply(list);
                      }});
    register_command({"delete_history", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          history::delete_entry(app, id);
                          return Reply(Json(nullptr));
                      }});
    register_command(
        {"get_usage", [](framework::App& app, const Args&) -> Result<Reply> { return Reply(usage::read(app)); }});
}

}  // namespace commands
