#include "app/vocab_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "vocab/learning.hpp"

namespace commands {

void register_vocab_commands() {
    // Cancels the correction in its undo window; announced in every case.
    register_command({"undo_learn", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.u64("id"));
                          learn::undo_learn(app, id);
                          return Reply(nlohmann::json(nullptr));
                      }});
}

}  // namespace commands
