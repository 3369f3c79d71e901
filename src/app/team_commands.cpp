#include "app/team_commands.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/commands.hpp"
#include "framework/app.hpp"
#include "account/auth.hpp"
#include "account/teams.hpp"

namespace commands {
namespace {

Result<Reply> reply_of(Result<Json> r) {
    if (!r) return std::unexpected(std::move(r).error());
    return Reply(*r);
}

// The team calls wait for the account service (with retries); they run on
// the blocking pool so that no window freezes meanwhile.
void team_command(std::string name, Handler run) {
    register_command({std::move(name), std::move(run), /*async=*/true, std::nullopt});
}

}  // namespace

void register_team_commands() {
    register_command({"start_google_signin",
                      [](framework::App& app, const Args& args) -> Result<Reply> {
                          CORVOLIN_TRY(method, args.opt_string("method"));
                          CORVOLIN_TRY(mode, args.opt_string("mode"));
                          auto started = auth::start_google_signin(app, method, mode);
                          if (!started) return std::unexpected(std::move(started).error());
                          return Reply(Json(nullptr));
                      },
                      false, std::nullopt});
    team_command("list_orgs", [](framework::App& app, const Args&) { return reply_of(teams::list_orgs(app)); });
    team_command("create_org", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(name, args.string("name"));
        return reply_of(teams::create_org(app, name));
    });
    team_command("list_members", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        return reply_of(teams::list_members(app, org_id));
    });
    team_command("remove_member", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        CORVOLIN_TRY(uid, args.string("uid"));
        return reply_of(teams::remove_member(app, org_id, uid));
    });
    team_command("list_invites", [](framework::App& app, const Args&) { return reply_of(teams::list_invites(app)); });
    team_command("accept_invite", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        return reply_of(teams::accept_invite(app, org_id));
    });
    team_command("list_org_invites", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        return reply_of(teams::list_org_invites(app, org_id));
    });
    team_command("invite_member", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        CORVOLIN_TRY(email, args.string("email"));
        CORVOLIN_TRY(role, args.opt_string("role"));
        return reply_of(teams::invite_member(app, org_id, email, role));
    });
    team_command("delete_invite", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        CORVOLIN_TRY(email, args.string("email"));
        return reply_of(teams::delete_invite(app, org_id, email));
    });
    team_command("get_org_usage", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(org_id, args.string("orgId"));
        return reply_of(teams::get_org_usage(app, org_id));
    });
}

}  // namespace commands
