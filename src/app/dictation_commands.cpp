#include "app/dictation_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/commands.hpp"
#include "dictation/feedback.hpp"
#include "dictation/regenerate.hpp"
#include "framework/app.hpp"

namespace commands {

void register_dictation_commands() {
    // Both wait for the polish call (and regenerate for the paste and the
    // clipboard's return): off the main thread.
    register_command({"regenerate",
                      [](framework::App& app, const Args&) -> Result<Reply> {
                          auto text = run_regenerate(app);
                          if (!text) return std::unexpected(std::move(text).error());
                          return Reply(Json(*text));
                      },
                      /*async=*/true});
    register_command({"repolish_history",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_CHECK(repolish_history(app, id));
                          return Reply(Json(nullptr));
                      },
                      /*async=*/true});
    register_command({"record_feedback", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(value, args.string("value"));
                          CORVOLIN_TRY(text, args.string("text"));
                          CORVOLIN_CHECK(record_feedback(app, value, text));
                          return Reply(Json(nullptr));
                      }});
}

}  // namespace commands
