#include "account/identity.hpp"
#include "base/diag.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "store/profile.hpp"
#include "framework/app.hpp"
#include "base/json_util.hpp"
#include "store/store.hpp"
#include "base/text_util.hpp"

namespace identity {
namespace {

// Every sign-out of the session announces the identity change.
const bool announces_sign_out = (auth::set_identity_changed(&emit_changed), true);
// The stores of per-user files find the profile directory through the store's hook.
const bool resolves_profiles = (profile::RESOLVE.set([](framework::App& app) { return profile_dir(app); }), true);

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The per-user files of the oldest layout, which lay directly in the
// application data directory and belong to the signed-out profile.
constexpr const char* LEGACY_FILES[] = {"dictionary.json",  "snippets.json", "history.json",
                                        "sync-cursor.json", "profile.json",  "usage.json"};

}  // namespace

std::string key_for_id(std::string_view id) {
    const std::string_view trimmed = text_util::trim_white_space(id);
    if (trimmed.empty()) return std::string(LOCAL);
    std::string key = "u_";
    // One key character per character of the id; a stray byte counts as one.
    for (std::size_t i = 0; i < trimmed.size();) {
        auto [c, len] = text_util::decode_utf8_lenient(trimmed.substr(i));
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        key.push_back(keep ? static_cast<char>(c) : '_');
        i += len;
    }
    return key;
}

std::string key(framework::App& app) {
    auto session = auth::load(app);
    if (!session || !session->user.is_object()) return std::string(LOCAL);
    auto it = session->user.find("id");
    if (it == session->user.end() || !it->is_string()) return std::string(LOCAL);
    return key_for_id(it->get_ref<const std::string&>());
}

std::expected<fs::path, std::string> profile_dir(framework::App& app) {
    fs::path data = app.data_dir();
    if (data.empty()) return std::unexpected(std::string("no app data dir: unknown"));
    std::string k = key(app);
    fs::path dir = data / "profiles" / k;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    if (k == LOCAL) {
        for (const char* name : LEGACY_FILES) {
            fs::path from = data / name, to = dir / name;
            std::error_code e1, e2;
            if (fs::exists(from, e1) && !fs::exists(to, e2) && !e2) fs::rename(from, to, e1);
        }
    }
    return dir;
}

std::string current_org(framework::App& app) {
    auto dir = profile_dir(app);
    if (!dir) return {};
    store::FileRead f = store::read_file(*dir / "profile.json");
    if (f.kind != store::FileRead::Kind::ok) return {};
    Json doc = Json::parse(f.bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    auto it = doc.find("currentOrg");
    if (it == doc.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

void set_current_org(framework::App& app, std::string_view org) {
    auto dir = profile_dir(app);
    if (!dir) return;
    try {
        std::string text = Json{{"currentOrg", std::string(org)}}.dump();
        (void)store::atomic_write(*dir / "profile.json", text);
    } catch (const std::exception&) {
        // Not valid UTF-8: nothing is written.
    }
}

void emit_changed(framework::App& app) {
    cache::clear();
    for (const char* event :
         {"identity:changed", "dictionary:updated", "snippets:updated", "history:updated", "notes:updated"})
        (void)app.emit(event, Json(nullptr));
}

std::vector<Json> read_array(const fs::path& path) {
    store::FileRead f = store::read_file(path);
    if (f.kind != store::FileRead::Kind::ok) return {};
    Json doc = Json::parse(f.bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return {};
    return std::vector<Json>(doc.begin(), doc.end());
}

}  // namespace identity
