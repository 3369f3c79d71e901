#include "app/connector_commands.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "app/commands.hpp"
#include "base/clk.hpp"
#include "connectors/catalog.hpp"
#include "connectors/connector_config.hpp"
#include "connectors/oauth.hpp"
#include "connectors/sessions.hpp"
#include "connectors/tokens.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "store/settings.hpp"

namespace commands {

namespace {

using connectors::ConnectorError;
using OrderedJson = nlohmann::ordered_json;

connectors::mcp::McpConnectors& client(framework::App& app) { return *app.state<Connectors>().client; }

// Connector work only while connectors are on in settings.
Result<void> gate(framework::App& app) {
    if (!settings::load(app.data_dir()).voice.connectors) {
        ConnectorError off;
        off.kind = ConnectorError::Kind::Disabled;
        return std::unexpected(off.user_message());
    }
    return {};
}

Result<Reply> invoke_tool(framework::App& app, const std::string& id, const std::string& tool, const Json& arguments,
                          bool allow_writes) {
    auto& c = client(app);
    auto tools = c.tool_catalog(id);
    if (!tools) return std::unexpected(tools.error().user_message());
    auto it = std::find_if(tools->begin(), tools->end(), [&](const auto& t) { return t.name == tool; });
    if (it == tools->end()) return std::unexpected(id + " has no tool called " + tool);
    // The read-only flag decides, not the risk.
    if (!it->is_read_only && !allow_writes)
        return std::unexpected(tool + " is a " + std::string(connectors::name(it->risk)) +
                               " write \u2014 the Phase 2 harness only runs read-only tools unless you explicitly opt "
                               "in. There is no safety gate or verifier yet.");
    const auto since_epoch = clk::wall_now().time_since_epoch();
    const auto ns =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::string turn = "harness-" + std::to_string(ns);
    auto value = c.invoke(id, tool, arguments, connectors::mcp::idempotency_key(turn, 0));
    if (value) return Reply(*value);
    if (value.error().kind == ConnectorError::Kind::NeedsAuth)
        return std::unexpected(value.error().user_message() + " \u2014 reconnect " + id + " in settings");
    return std::unexpected(value.error().user_message());
}

}  // namespace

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

    // Whether each connector is set up is asked of the keyring (the first
    // time after probing it): on the blocking pool, like the store's probe.
    register_command({"connector_list",
                      [](framework::App& app, const Args&) -> Result<Reply> {
                          auto descriptors = client(app).available_connectors();
                          const auto saved = connectors::config::load_all(app);
                          OrderedJson out = OrderedJson::array();
                          for (auto& d : descriptors) {
                              if (auto it = saved.find(d.id); it != saved.end()) d.config = it->second;
                              out.push_back(connectors::to_json(d));
                          }
                          return Reply(out);
                      },
                      /*async=*/true});

    // Storing secrets and probing the connector can take up to the open and
    // listing limits: on the blocking pool.
    register_command({"connector_connect",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_TRY(secrets, args.string_map("secrets"));
                          CORVOLIN_CHECK(gate(app));
                          auto descriptor = connectors::catalog::descriptor(id);
                          if (!descriptor) return std::unexpected(id + " isn't a connector CorvoLin knows");
                          for (const auto& field : descriptor->required_secrets) {
                              auto value = secrets.find(field.field);
                              if (value == secrets.end()) return std::unexpected(field.label + " is required");
                              CORVOLIN_CHECK(connectors::tokens::set(id, field.field, value->second));
                          }
                          auto& c = client(app);
                          c.reset(id);
                          const auto health = c.health_check(id);
                          if (health.state != connectors::Health::State::ready) {
                              (void)connectors::tokens::clear(id);
                              c.reset(id);
                          }
                          return Reply(connectors::to_json(health));
                      },
                      /*async=*/true});

    register_command({"connector_disconnect", [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          client(app).reset(id);
                          (void)connectors::config::clear(app, id);
                          lifeline::start(app, "oauth-forget", [id](const std::shared_ptr<lifeline::Lifeline>& line) {
                              line->with([&](framework::App& a) { connectors::oauth::forget_remote(a, id); });
                          });
                          CORVOLIN_CHECK(connectors::tokens::clear(id));
                          return Reply(Json(nullptr));
                      }});

    register_command({"connector_tools",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_CHECK(gate(app));
                          auto tools = client(app).tool_catalog(id);
                          if (!tools) return std::unexpected(tools.error().user_message());
                          OrderedJson out = OrderedJson::array();
                          for (const auto& t : *tools) out.push_back(connectors::to_json(t));
                          return Reply(out);
                      },
                      /*async=*/true});

    register_command({"connector_health",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_CHECK(gate(app));
                          return Reply(connectors::to_json(client(app).health_check(id)));
                      },
                      /*async=*/true});

    register_command({"connector_invoke",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_TRY(tool, args.string("tool"));
                          CORVOLIN_TRY(arguments, args.value("arguments"));
                          CORVOLIN_TRY(allow, args.opt_boolean("allowWrites"));
                          CORVOLIN_CHECK(gate(app));
                          if (arguments.is_null()) arguments = Json::object();
                          if (!arguments.is_object()) return std::unexpected("arguments must be a JSON object");
                          return invoke_tool(app, id, tool, arguments, allow.value_or(false));
                      },
                      /*async=*/true});

    // Both wait on the account service (up to 10 s and 20 s): on the
    // blocking pool; the replies are those of the synchronous form.
    register_command({"connector_oauth_availability",
                      [](framework::App&, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          return Reply(connectors::oauth::to_json(connectors::oauth::availability(id)));
                      },
                      /*async=*/true});

    register_command({"connector_oauth_start",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(id, args.string("id"));
                          CORVOLIN_CHECK(gate(app));
                          if (!connectors::catalog::is_known(id))
                              return std::unexpected(id + " isn't a connector CorvoLin knows");
                          CORVOLIN_CHECK(connectors::oauth::start_broker_flow(app, id));
                          return Reply(Json{{"flow", "browser"}});
                      },
                      /*async=*/true});
}

}  // namespace commands
