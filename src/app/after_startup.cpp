#include "app/index.hpp"

#include "account/identity.hpp"
#include "account/record_sync.hpp"
#include "account/teams.hpp"
#include "account/usage.hpp"
#include "notes/cloud.hpp"

// The start-up work belongs to the shell: it walks several account modules in
// turn, none of which should need to know the others for it.
void after_startup(framework::App& app) {
    identity::adopt_and_repair(app);
    teams::resolve_current_org(app);
    record_sync::kick(app);
    notes::cloud::kick(app);
    usage::report(app);
}
