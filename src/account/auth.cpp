#include "account/auth.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "base/base64.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "base/json_util.hpp"
#include "platform/keychain.hpp"
#include "store/store.hpp"

namespace auth {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The in-memory copy of the token, for the "auth.json" it belongs to. Once the
// keyring has been asked for that file, `asked` stays set until the session
// changes, so the keyring is read at most once per session and process.
struct TokenCopy {
    std::mutex mutex;
    std::optional<fs::path> path;
    std::optional<std::string> token;
    std::uint64_t changes = 0;  // raised by every save and clear
};

TokenCopy& copy() {
    static TokenCopy c;
    return c;
}

void remember(const fs::path& path, std::optional<std::string> token) {
    auto& c = copy();
    std::lock_guard lock(c.mutex);
    c.path = path;
    c.token = std::move(token);
    ++c.changes;
}

// Records what the keyring said unless a save or clear came in between.
void remember_asked(const fs::path& path, std::optional<std::string> token, std::uint64_t seen) {
    auto& c = copy();
    std::lock_guard lock(c.mutex);
    if (c.changes != seen) return;
    c.path = path;
    c.token = std::move(token);
}

void forget() {
    auto& c = copy();
    std::lock_guard lock(c.mutex);
    c.path.reset();
    c.token.reset();
    ++c.changes;
}

// {"user": …}, pretty, two spaces, no trailing newline.
std::string file_text(const Json& user) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["user"] = json_util::to_ordered(user);
    return json_util::to_pretty(doc);
}

std::expected<void, std::string> write_file(const fs::path& path, const Json& user) {
    return store::atomic_write(path, file_text(user), 0600);
}

// The file's "token" when it is a string (files of an older version).
std::optional<std::string> legacy_token(const Json& doc) {
    auto it = doc.find("token");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Moves a token found in an old "auth.json" into the keyring and rewrites the
// file without it. When the keyring refuses, the file is left as it was (so
// the session survives) and the token is used from memory meanwhile.
void migrate_legacy(const fs::path& path, const std::string& token, const Json& user) {
    auto stored = platform::keychain::set_password(KEYRING_SERVICE, KEYRING_ACCOUNT, token);
    remember(path, token);
    if (!stored) {
        diag::err("[auth] couldn't move the session token of auth.json into the keyring (" + stored.error() +
                  ") — leaving the file as it is");
        return;
    }
    if (auto w = write_file(path, user); !w)
        diag::err("[auth] couldn't rewrite auth.json without its token: " + w.error());
}

}  // namespace

std::expected<fs::path, std::string> auth_path(framework::App& app) {
    fs::path dir = app.data_dir();
    if (dir.empty()) return std::unexpected(std::string("no app data dir: unknown"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    return dir / "auth.json";
}

std::optional<StoredAuth> load(framework::App& app) {
    auto path = auth_path(app);
    if (!path) return std::nullopt;
    store::FileRead f = store::read_file(*path);
    if (f.kind != store::FileRead::Kind::ok) return std::nullopt;
    auto doc = json_util::parse_strict(f.bytes);
    if (!doc || !doc->is_object() || !doc->contains("user")) return std::nullopt;
    StoredAuth session;
    session.user = (*doc)["user"];

    // The token: the memory copy, the keyring item, the old file's key.
    std::optional<std::string> token;
    bool asked = false;
    std::uint64_t seen = 0;
    {
        auto& c = copy();
        std::lock_guard lock(c.mutex);
        seen = c.changes;
        if (c.path && *c.path == *path) {
            asked = true;
            token = c.token;
        }
    }
    if (!token && !asked) {
        auto item = platform::keychain::get_password(KEYRING_SERVICE, KEYRING_ACCOUNT);
        if (item)
            token = *item;
        else
            diag::err("[auth] couldn't read the session token from the keyring: " + item.error());
        remember_asked(*path, token, seen);
    }
    if (!token) {
        auto old = legacy_token(*doc);
        if (!old) return std::nullopt;
        migrate_legacy(*path, *old, session.user);
        token = std::move(old);
    }
    session.token = std::move(*token);
    return session;
}

std::expected<void, std::string> save(framework::App& app, const StoredAuth& session) {
    auto path = auth_path(app);
    if (!path) return std::unexpected(path.error());
    auto stored = platform::keychain::set_password(KEYRING_SERVICE, KEYRING_ACCOUNT, session.token);
    remember(*path, session.token);
    if (!stored)
        diag::err("[auth] keyring refused the session token (" + stored.error() +
                  ") — keeping it in memory for this run only");
    std::string text;
    try {
        text = file_text(session.user);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return store::atomic_write(*path, text, 0600);
}

std::expected<void, std::string> clear(framework::App& app) {
    forget();
    (void)platform::keychain::delete_password(KEYRING_SERVICE, KEYRING_ACCOUNT);
    auto path = auth_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(diag::os_error(ec.value()));
    return {};
}

bool is_expired(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view rest = token.substr(dot + 1);
    std::string_view segment = rest.substr(0, rest.find('.'));
    auto bytes = base64::decode_url(segment);
    if (!bytes) return false;
    Json claims = Json::parse(*bytes, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return false;
    auto it = claims.find("exp");
    if (it == claims.end()) return false;
    std::uint64_t exp;
    if (it->is_number_unsigned())
        exp = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        exp = static_cast<std::uint64_t>(it->get<std::int64_t>());
    else
        return false;
    std::uint64_t limit = exp < 30 ? 0 : exp - 30;
    return clk::now_s() >= limit;
}

std::optional<std::string> valid_token(framework::App& app) {
    auto session = load(app);
    if (!session) return std::nullopt;
    if (is_expired(session->token)) {
        on_unauthorized(app);
        return std::nullopt;
    }
    return std::move(session->token);
}

namespace {
constinit std::atomic<IdentityChanged> identity_changed{nullptr};
}  // namespace

void set_identity_changed(IdentityChanged announce) { identity_changed.store(announce); }

void on_unauthorized(framework::App& app) {
    (void)clear(app);
    app.emit("auth:expired", Json(nullptr));
    if (IdentityChanged announce = identity_changed.load()) announce(app);
}

std::expected<void, std::string> guard(framework::App& app, const config::HttpResponse& response) {
    if (response.status == 401) {
        on_unauthorized(app);
        return std::unexpected(std::string("session expired \xE2\x80\x94 please sign in again"));
    }
    if (response.status >= 200 && response.status <= 299) return {};
    return std::unexpected("request failed (" + std::to_string(response.status) + ")");
}

config::Guard guard_for(framework::App& app) {
    return [&app](const config::HttpResponse& response) { return guard(app, response); };
}

Json get_auth(framework::App& app) {
    auto session = load(app);
    if (!session) return Json(nullptr);
    return Json{{"user", session->user}};
}

}  // namespace auth
