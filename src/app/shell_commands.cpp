#include "app/shell_commands.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <utility>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "app/index.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "account/identity.hpp"
#include "store/languages.hpp"
#include "os/hotkey.hpp"
#include "platform/permissions.hpp"
#include "store/store.hpp"
#include "account/record_sync.hpp"
#include "notes/cloud.hpp"
#include "base/text_util.hpp"

namespace perm = platform::permissions;

namespace shell_commands {

namespace {

using Saved = std::expected<void, std::string>;

// One load-change-save cycle of the settings record; the saved record is not needed.
Saved change_settings(framework::App& app, const std::function<void(settings::Settings&)>& change) {
    auto saved = settings::update(app.data_dir(), change);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

bool blank(std::string_view s) { return text_util::trim_white_space(s).empty(); }

}  // namespace

// ------------------------------------------------------------ settings changes

Saved set_hotkeys(framework::App& app, std::string dictate, std::string command, std::optional<std::string> edit,
                  std::optional<std::string> handsfree) {
    auto saved = change_settings(app, [&](settings::Settings& s) {
        s.hotkeys.dictate = std::move(dictate);
        s.hotkeys.command = std::move(command);
        if (edit) s.hotkeys.edit = std::move(*edit);
        if (handsfree) s.hotkeys.handsfree = std::move(*handsfree);
    });
    if (!saved) return saved;
    // The running hotkey program still watches the old keys.
    hotkey::restart(app);
    return {};
}

Saved set_data_prefs(framework::App& app, std::string storage_mode, bool lock_on_signout,
                     std::optional<bool> sync_dictionary, std::optional<bool> sync_snippets,
                     std::optional<bool> sync_history) {
    auto saved = change_settings(app, [&](settings::Settings& s) {
        s.data.storage_mode = std::move(storage_mode);
        s.data.lock_on_signout = lock_on_signout;
        if (sync_dictionary) s.data.sync_dictionary = *sync_dictionary;
        if (sync_snippets) s.data.sync_snippets = *sync_snippets;
        if (sync_history) s.data.sync_history = *sync_history;
    });
    if (!saved) return saved;
    record_sync::kick(app);
    return {};
}

Saved set_languages(framework::App& app, settings::Languages languages) {
    return change_settings(app, [&](settings::Settings& s) { s.languages = std::move(languages); });
}

Saved add_input_language(framework::App& app, std::string code) {
    return change_settings(app, [&](settings::Settings& s) {
        std::vector<std::string> wanted = s.languages.languages;
        wanted.push_back(std::move(code));
        s.languages.languages = languages::resolve_set(wanted);
        diag::out("[settings] language prior now: " + languages::describe_set(s.languages.languages));
        // A pending offer to add a detected language starts over.
        reset_drift();
    });
}

Saved set_input_languages(framework::App& app, std::vector<std::string> codes) {
    return change_settings(app, [&](settings::Settings& s) {
        std::vector<std::string> set = languages::resolve_set(codes);
        if (set != s.languages.languages) reset_drift();
        diag::out("[settings] language prior: " + languages::describe_set(set));
        s.languages.languages = std::move(set);
    });
}

Saved set_interests(framework::App& app, std::vector<std::string> items) {
    if (items.size() > MAX_INTERESTS) items.resize(MAX_INTERESTS);
    return change_settings(app, [&](settings::Settings& s) { s.interests = std::move(items); });
}

Saved set_clipboard_delay(framework::App& app, std::uint64_t ms) {
    return change_settings(app, [&](settings::Settings& s) { s.clipboard.restore_delay_ms = ms; });
}

Saved reset_onboarding(framework::App& app) {
    return change_settings(app, [](settings::Settings& s) { s.onboarded = false; });
}

namespace {
// Reconciles the list the front end sent with the stored rows and saves it,
// under the store lock; a sync pass is asked for only once the save worked.
template <class T>
Saved replace_rows(framework::App& app, std::vector<T> entries,
                   std::vector<T> (*reconcile)(framework::App&, std::vector<T>),
                   std::expected<void, std::string> (*save)(framework::App&, const std::vector<T>&),
                   std::string_view updated_event) {
    Saved saved;
    {
        auto lock = store::lock();
        saved = save(app, reconcile(app, std::move(entries)));
    }
    if (!saved) return saved;
    // Every open list view reloads from the file.
    app.emit(updated_event, nlohmann::json(nullptr));
    record_sync::kick(app);
    return {};
}
}  // namespace

Saved set_dictionary(framework::App& app, std::vector<dictionary::DictEntry> entries) {
    return replace_rows(app, std::move(entries), dictionary::reconcile, dictionary::save, "dictionary:updated");
}

Saved set_snippets(framework::App& app, std::vector<snippets::SnippetEntry> entries) {
    return replace_rows(app, std::move(entries), snippets::reconcile, snippets::save, "snippets:updated");
}

// ------------------------------------------------------------ openers and sync

Saved open_external(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(std::string("only http(s) URLs are allowed"));
    return framework::opener::open(std::string(url));
}

void open_system_audio_settings() {
    if (!perm::open_settings(perm::SCREEN_CAPTURE_SETTINGS))
        (void)perm::open_settings(perm::SCREEN_CAPTURE_SETTINGS_LEGACY);
}

void sync_now(framework::App& app) {
    record_sync::kick(app);
    notes::cloud::kick(app);
}

// ------------------------------------------------------------ support reports

nlohmann::json diagnose(framework::App& app) {
    using Json = nlohmann::json;
    const std::string storage_mode = settings::load(app.data_dir()).data.storage_mode;
    const std::string base = config::sync_base();
    const auto session = auth::load(app);
    const bool signed_in = session.has_value();
    const bool token_valid = signed_in && !auth::is_expired(session->token);

    bool reachable = false;
    Json health = nullptr;
    if (auto client = config::http_client()) {
        config::HttpRequest request;
        request.method = "GET";
        request.url = base + "/health";
        if (auto response = client->send(request)) {
            reachable = true;
            if (response->status >= 200 && response->status <= 299) {
                if (auto body = json_util::parse_strict(response->body)) health = std::move(*body);
            }
        }
    }

    return Json{{"apiBase", base},
                {"hasOrg", !blank(identity::current_org(app))},
                {"health", std::move(health)},
                {"reachable", reachable},
                {"signedIn", signed_in},
                {"storageMode", storage_mode},
                {"tokenValid", token_valid}};
}

Saved sign_out(framework::App& app) {
    if (auto cleared = auth::clear(app); !cleared) return cleared;
    identity::emit_changed(app);
    return {};
}

// ------------------------------------------------------------ permissions

nlohmann::ordered_json permission_status() {
    const perm::Permission mic = perm::microphone();
    const bool accessibility = perm::accessibility_trusted();
    const bool system_audio = perm::screen_capture_preflight();
    nlohmann::ordered_json out;
    out["microphone"] = perm::to_text(mic);
    out["accessibility"] = accessibility;
    out["system_audio"] = system_audio;
    out["all_granted"] = accessibility && mic == perm::Permission::granted;
    return out;
}

std::string request_microphone() {
    switch (perm::microphone()) {
        case perm::Permission::undetermined: return std::string(perm::to_text(perm::request_microphone()));
        case perm::Permission::granted: return "granted";
        case perm::Permission::denied: break;
    }
    perm::open_microphone_settings();
    return "denied";
}

bool request_accessibility() {
    const bool trusted = perm::accessibility_trusted_with_prompt();
    if (!trusted) perm::open_accessibility_settings();
    return trusted;
}

bool request_system_audio() {
    if (perm::screen_capture_preflight()) return true;
    return perm::screen_capture_request();
}

// ------------------------------------------------------------ commands
}  // namespace shell_commands

namespace commands {
namespace {

using namespace shell_commands;

Reply null_reply() { return Reply(Json(nullptr)); }

Result<Reply> done(Saved saved) {
    if (!saved) return std::unexpected(std::move(saved).error());
    return null_reply();
}

// A record list: a JSON array whose elements the row's own reader reads.
template <class T>
std::function<Result<std::vector<T>>(const Json&)> list_reader(
    std::expected<T, std::string> (*read)(const nlohmann::json&)) {
    return [read](const Json& v) -> Result<std::vector<T>> {
        if (!v.is_array()) return std::unexpected(describe_mismatch(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto row = read(element);
            if (!row) return std::unexpected(std::move(row).error());
            out.push_back(std::move(*row));
        }
        return out;
    };
}

// The languages part, read by the settings record's own value reader.
Result<settings::Languages> read_languages(const Json& v) {
    Json record = Json::object();
    record["languages"] = v;
    auto s = settings::from_value(record);
    if (!s) return std::unexpected(std::move(s).error());
    return std::move(s->languages);
}

void sync_command(std::string name, Handler run) {
    register_command({std::move(name), std::move(run), false, std::nullopt});
}

// Commands that wait (for the account service, or for the microphone to be
// opened) run on the blocking pool, so no window freezes meanwhile; their
// replies are the same.
void waiting_command(std::string name, Handler run) {
    register_command({std::move(name), std::move(run), true, std::nullopt});
}

void register_settings_changes() {
    sync_command("set_hotkeys", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(dictate, args.string("dictate"));
        CORVOLIN_TRY(command, args.string("command"));
        CORVOLIN_TRY(edit, args.opt_string("edit"));
        CORVOLIN_TRY(handsfree, args.opt_string("handsfree"));
        return done(set_hotkeys(app, std::move(dictate), std::move(command), std::move(edit), std::move(handsfree)));
    });
    sync_command("set_data_prefs", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(storage_mode, args.string("storageMode"));
        CORVOLIN_TRY(lock_on_signout, args.boolean("lockOnSignout"));
        CORVOLIN_TRY(sync_dictionary, args.opt_boolean("syncDictionary"));
        CORVOLIN_TRY(sync_snippets, args.opt_boolean("syncSnippets"));
        CORVOLIN_TRY(sync_history, args.opt_boolean("syncHistory"));
        return done(set_data_prefs(app, std::move(storage_mode), lock_on_signout, sync_dictionary, sync_snippets,
                                   sync_history));
    });
    sync_command("set_languages", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(languages, args.record<settings::Languages>("languages", read_languages));
        return done(set_languages(app, std::move(languages)));
    });
    sync_command("add_input_language", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(code, args.string("code"));
        return done(add_input_language(app, std::move(code)));
    });
    sync_command("set_input_languages", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(codes, args.string_list("codes"));
        return done(set_input_languages(app, std::move(codes)));
    });
    sync_command("dismiss_language_suggestion", [](framework::App&, const Args&) -> Result<Reply> {
        reset_drift();
        return null_reply();
    });
    sync_command("set_interests", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(items, args.string_list("items"));
        return done(set_interests(app, std::move(items)));
    });
    sync_command("set_clipboard_delay", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(ms, args.u64("ms"));
        return done(set_clipboard_delay(app, ms));
    });
    sync_command("reset_onboarding",
                 [](framework::App& app, const Args&) -> Result<Reply> { return done(reset_onboarding(app)); });
    sync_command("set_dictionary", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(entries,
                     args.record<std::vector<dictionary::DictEntry>>("entries", list_reader(&dictionary::from_value)));
        return done(set_dictionary(app, std::move(entries)));
    });
    sync_command("set_snippets", [](framework::App& app, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(entries,
                     args.record<std::vector<snippets::SnippetEntry>>("entries", list_reader(&snippets::from_value)));
        return done(set_snippets(app, std::move(entries)));
    });
}

void register_onboarding() {
    waiting_command("onboarding_state",
                    [](framework::App& app, const Args&) -> Result<Reply> { return Reply(onboarding_state(app)); });
    sync_command("complete_onboarding",
                 [](framework::App& app, const Args&) -> Result<Reply> { return done(complete_onboarding(app)); });
}

void register_openers_and_sync() {
    sync_command("open_external", [](framework::App&, const Args& args) -> Result<Reply> {
        CORVOLIN_TRY(url, args.string("url"));
        return done(open_external(url));
    });
    sync_command("open_system_audio_settings", [](framework::App&, const Args&) -> Result<Reply> {
        open_system_audio_settings();
        return null_reply();
    });
    sync_command("sync_now", [](framework::App& app, const Args&) -> Result<Reply> {
        sync_now(app);
        return null_reply();
    });
}

void register_status() {
    waiting_command("diagnose", [](framework::App& app, const Args&) -> Result<Reply> { return Reply(diagnose(app)); });
    sync_command("sign_out", [](framework::App& app, const Args&) -> Result<Reply> { return done(sign_out(app)); });
    sync_command("permission_status",
                 [](framework::App&, const Args&) -> Result<Reply> { return Reply(permission_status()); });
    sync_command("request_microphone",
                 [](framework::App&, const Args&) -> Result<Reply> { return Reply(Json(request_microphone())); });
    // Always the request itself (a throw-away capture); never a settings pane.
    waiting_command("notes_request_microphone", [](framework::App&, const Args&) -> Result<Reply> {
        return Reply(Json(std::string(perm::to_text(perm::request_microphone()))));
    });
    sync_command("check_accessibility", [](framework::App&, const Args&) -> Result<Reply> {
        return Reply(Json(perm::accessibility_trusted()));
    });
    sync_command("request_accessibility",
                 [](framework::App&, const Args&) -> Result<Reply> { return Reply(Json(request_accessibility())); });
    sync_command("notes_request_system_audio",
                 [](framework::App&, const Args&) -> Result<Reply> { return Reply(Json(request_system_audio())); });
}

}  // namespace

void register_shell_commands() {
    register_settings_changes();
    register_onboarding();
    register_openers_and_sync();
    register_status();
}

}  // namespace commands
