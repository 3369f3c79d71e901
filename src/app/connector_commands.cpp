#include "app/connector_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/commands.hpp"
#include "connectors/connector_config.hpp"
#include "connectors/tokens.hpp"
#include "framework/app.hpp"

namespace commands {

void register_connector_commands() {
    // Settings are plain values: kept also while connectors are switched off.
    register_command({"connector_set_config", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_TRY(values, args.string_map("values"));
                          CORVOLIN_CHECK(connectors::config::set(app, id, values));
                          return Reply(Json(nullptr));
                      }});
    // The first use may probe the keyring, which can take a while: off the
    // main thread.
    register_command(
        {"connector_credential_store",
         [](framework::App&, const Args&) -> Result<Reply> {
             const auto choice = connectors::tokens::choice();
             return Reply(Json{{"backend", choice.backend == connectors::tokens::Backend::File ? "file" : "keychain"},
                               {"reason", choice.reason}});
         },
         /*async=*/true,
         // Secrets are never put in a file unasked, so an unfinished
         // probe leaves the keyring as the store.
         [] {
             return Json{{"backend", "keychain"}, {"reason", "probe failed"}};
         }});
}

}  // namespace commands
