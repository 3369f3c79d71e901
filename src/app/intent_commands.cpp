#include "app/intent_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "base/json_util.hpp"
#include "voice/intent_corrections.hpp"

namespace commands {

void register_intent_commands() {
    register_command({"correct_intent", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(text, args.string("text"));
                          CORVOLIN_TRY(lane, args.record<voice::Intent>("intent", voice::intent_from_json));
                          CORVOLIN_CHECK(voice::corrections::record(app, text, lane));
                          return Reply(Json(nullptr));
                      }});
    register_command({"get_intent_corrections", [](framework::App& app, const Args&) -> Result<Reply> {
                          const auto entries = voice::corrections::load(app);
                          nlohmann::ordered_json list = nlohmann::ordered_json::array();
                          for (const auto& c : entries) list.push_back(voice::corrections::to_json(c));
                          return Reply(list);
                      }});
    register_command({"forget_intent_correction", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(text, args.string("text"));
                          CORVOLIN_CHECK(voice::corrections::forget(app, text));
                          return Reply(Json(nullptr));
                      }});
}

}  // namespace commands
