// The front end's commands of teams and browser sign-in.
#pragma once

namespace commands {

// Registers list_orgs, create_org, list_members, remove_member, list_invites,
// accept_invite, list_org_invites, invite_member, delete_invite,
// get_org_usage and start_google_signin.
void register_team_commands();

}  // namespace commands
