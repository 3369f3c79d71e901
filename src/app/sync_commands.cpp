#include "app/sync_commands.hpp"

#include <nlohmann/json.hpp>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "vocab/dictionary.hpp"
#include "framework/app.hpp"
#include "account/identity.hpp"
#include "store/settings.hpp"
#include "vocab/snippets.hpp"
#include "account/record_sync.hpp"
#include "account/record_sync_kinds.hpp"
#include "store/history.hpp"
#include "base/text_util.hpp"

namespace commands {

namespace {

// {"dirty","shared","sharedDirty","total"} over every row, tombstones included.
template <class T>
Json counts(const std::vector<T>& rows) {
    std::uint64_t total = 0, shared = 0, dirty = 0, shared_dirty = 0;
    for (const auto& r : rows) {
        if (!r.deleted) ++total;
        if (r.shared && !r.deleted) ++shared;
        if (r.dirty) ++dirty;
        if (r.shared && r.dirty) ++shared_dirty;
    }
    return Json{{"dirty", dirty}, {"shared", shared}, {"sharedDirty", shared_dirty}, {"total", total}};
}

Json sync_debug(framework::App& app) {
    settings::Settings s = settings::load(app.data_dir());
    std::string org = identity::current_org(app);
    Json last = record_sync::last_sync();
    bool signed_in = auth::load(app).has_value();
    bool has_team = !text_util::trim_white_space(org).empty();
    Json dict = counts(dictionary::load_all(app));
    Json snip = counts(snippets::load_all(app));
    return Json{{"currentOrg", org},
                {"dictionary", dict},
                {"hasTeam", has_team},
                {"lastSync", last},
                {"signedIn", signed_in},
                {"snippets", snip},
                {"storageMode", s.data.storage_mode}};
}

}  // namespace

void install_record_sync() {
    using settings::DataPrefs;
    record_sync::add_kind(dictionary::record_kind(), {.on = &DataPrefs::sync_dictionary,
                                                      .cursor = "personal:dict",
                                                      .event = "dictionary:updated",
                                                      .outcome_key = "dictChanged"});
    record_sync::add_kind(snippets::record_kind(), {.on = &DataPrefs::sync_snippets,
                                                    .cursor = "personal:snip",
                                                    .event = "snippets:updated",
                                                    .outcome_key = "snipChanged"});
    record_sync::add_kind(history::record_kind(),
                          {.on = &DataPrefs::sync_history, .cursor = "personal:hist", .event = "history:updated"});
    record_sync::install();
}

void register_sync_commands() {
    install_record_sync();
    register_command(
        {"sync_debug", [](framework::App& app, const Args&) -> Result<Reply> { return Reply(sync_debug(app)); }});
    // The live rows in file order, each with every key in field order.
    register_command({"get_dictionary", [](framework::App& app, const Args&) -> Result<Reply> {
                          return Reply::text(dictionary::reply_text(dictionary::load_all(app)));
                      }});
    register_command({"get_snippets", [](framework::App& app, const Args&) -> Result<Reply> {
                          return Reply::text(snippets::reply_text(snippets::load_all(app)));
                      }});
}

}  // namespace commands
