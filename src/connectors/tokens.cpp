#include "connectors/tokens.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "framework/async.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "connectors/registry.hpp"
#include "os/codesign.hpp"
#include "platform/keychain.hpp"
#include "store/store.hpp"

namespace connectors::tokens {
namespace {

namespace fs = std::filesystem;
namespace keychain = platform::keychain;

constexpr std::chrono::seconds PROBE_LIMIT{30};
constexpr std::string_view PROBE_TEXT = "corvolin keychain probe";

std::mutex choice_mutex;
std::optional<Choice> chosen;

// Key → the secret, or nothing for a key known to be absent.
std::mutex cache_mutex;
std::map<std::string, std::optional<std::string>> cache;

// Serialises the credential file's read-modify-write, so concurrent set and
// clear calls never lose each other's change.
std::mutex file_mutex;

std::string key_of(std::string_view id, std::string_view field) { return std::string(id) + "/" + std::string(field); }

bool blank(std::string_view s) { return text_util::trim_white_space(s).empty(); }

std::string signature_text() {
    const auto& verdict = codesign::STABILITY.get();
    if (const auto* s = std::get_if<codesign::Stable>(&verdict))
        return "signed: " + s->identifier + " (team " + s->team + ")";
    return "unsigned: " + std::get<codesign::Unstable>(verdict).reason;
}

// Writes, reads back and removes a test item. Nothing on success, else why.
std::optional<std::string> run_probe() {
    if (auto w = keychain::set_password(KEYCHAIN_SERVICE, PROBE_ACCOUNT, PROBE_TEXT); !w) return w.error();
    auto r = keychain::get_password(KEYCHAIN_SERVICE, PROBE_ACCOUNT);
    (void)keychain::delete_password(KEYCHAIN_SERVICE, PROBE_ACCOUNT);
    if (!r) return r.error();
    if (!*r || **r != PROBE_TEXT) return std::string("the keychain returned a value we didn't write");
    return std::nullopt;
}

Choice probe_keychain() {
    // A keyring that never answers (a prompt nobody sees) must not hold the
    // first caller for good: the probe runs on the runtime's blocking pool.
    struct Shared {
        std::mutex mutex;
        bool done = false;
        std::optional<std::string> failure;
        clk::Interrupt finished;
    };
    auto shared = std::make_shared<Shared>();
    auto probe = [shared] {
        auto failure = run_probe();
        {
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->failure = std::move(failure);
        }
        shared->finished.fire();
    };
    if (framework::async::Runtime* rt = framework::async::RT())
        rt->spawn_blocking(probe);
    else
        probe();
    clk::sleep_for(PROBE_LIMIT, shared->finished);
    std::optional<std::string> failure;
    {
        std::lock_guard lock(shared->mutex);
        failure = shared->done ? shared->failure
                               : std::optional<std::string>("the Secret Service did not answer within 30 s");
    }
    if (!failure) {
        diag::out("[connectors] credential store: macOS Keychain (" + signature_text() + ")");
        return {Backend::Keychain, "", true};
    }
    if (*failure != "the keychain returned a value we didn't write")
        diag::err("[connectors] macOS Keychain unavailable (" + *failure +
                  ") \u2014 connector secrets will not be saved; set CORVOLIN_CREDENTIAL_STORE=file to keep them "
                  "in a private file instead.");
    return {Backend::Keychain, *failure, false};
}

Choice decide() {
    const char* value = std::getenv(STORE_VARIABLE.data());
    if (value && std::string_view(value) == "file") return {Backend::File, "CORVOLIN_CREDENTIAL_STORE=file", true};
    // "keychain", unset or anything else: the keyring, when it works.
    return probe_keychain();
}

std::optional<std::optional<std::string>> cached(const std::string& key) {
    std::lock_guard lock(cache_mutex);
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

void remember(const std::string& key, std::optional<std::string> value) {
    std::lock_guard lock(cache_mutex);
    cache[key] = std::move(value);
}

using FileMap = std::map<std::string, std::string>;

std::expected<FileMap, std::string> parse_file(std::string_view text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] {
        if (!value->is_object())
            json_util::Where{}.fail("invalid type: " + json_util::describe(*value) + ", expected a map");
        FileMap out;
        for (auto it = value->begin(); it != value->end(); ++it)
            out[it.key()] = json_util::as_string(it.value(), json_util::Where{});
        return out;
    });
}

// The file's map; every failure reads as empty.
FileMap load_file() {
    auto path = credential_file();
    if (!path) return {};
    auto read = store::read_json<FileMap>(*path, parse_file);
    if (!read || !*read) return {};
    return std::move(**read);
}

std::expected<void, std::string> save_file(const FileMap& map) {
    auto path = credential_file();
    if (!path) return std::unexpected(path.error());
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : map) doc[k] = v;
    if (auto w = store::atomic_write(*path, json_util::to_compact(doc), 0600); !w) return w;
    (void)::chmod(path->c_str(), 0600);
    return {};
}

}  // namespace

std::string_view name(Backend backend) { return backend == Backend::File ? "File" : "Keychain"; }

Choice choice() {
    std::lock_guard lock(choice_mutex);
    if (!chosen) chosen = decide();
    return *chosen;
}

std::expected<fs::path, std::string> credential_file() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("no HOME directory"));
    fs::path dir = fs::path(home) / ".corvolin";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("couldn't create " + dir.string() + ": " + diag::os_error(ec.value()));
    return dir / "connector-credentials.json";
}

std::optional<std::string> get(std::string_view id, std::string_view field) {
    const std::string key = key_of(id, field);
    if (auto hit = cached(key)) return *hit;
    const Choice c = choice();
    std::optional<std::string> value;
    if (c.backend == Backend::File) {
        FileMap map = load_file();
        if (auto it = map.find(key); it != map.end()) value = std::move(it->second);
    } else if (c.usable) {
        auto r = keychain::get_password(KEYCHAIN_SERVICE, key);
        if (r && *r) value = std::move(**r);
    }
    remember(key, value);
    return value;
}

std::expected<void, std::string> set(std::string_view id, std::string_view field, std::string_view value) {
    if (blank(value)) return std::unexpected(std::string(field) + " is empty");
    const std::string key = key_of(id, field);
    const Choice c = choice();
    if (c.backend == Backend::File) {
        std::lock_guard lock(file_mutex);
        FileMap map = load_file();
        map[key] = std::string(value);
        if (auto w = save_file(map); !w) return w;
    } else if (!c.usable) {
        return std::unexpected("couldn't save " + key + " to the keychain: " + c.reason +
                               " \u2014 set CORVOLIN_CREDENTIAL_STORE=file to keep connector secrets in a private "
                               "file instead");
    } else if (auto w = keychain::set_password(KEYCHAIN_SERVICE, key, value); !w) {
        return std::unexpected("couldn't save " + key + " to the keychain: " + w.error());
    }
    remember(key, std::string(value));
    diag::out("[connectors] stored credential " + key + " (" + std::string(name(c.backend)) + ")");
    return {};
}

std::expected<void, std::string> clear(std::string_view id) {
    const auto* entry = registry::find(id);
    if (!entry) return std::unexpected(std::string(id) + " isn't a connector CorvoLin knows");
    const Choice c = choice();
    std::string collected;
    auto collect = [&](std::string text) {
        if (!collected.empty()) collected += "; ";
        collected += text;
    };
    for (const auto& secret : entry->required_secrets) {
        const std::string key = key_of(id, secret.field);
        if (c.backend == Backend::File) {
            std::lock_guard lock(file_mutex);
            FileMap map = load_file();
            if (map.erase(key) > 0)
                if (auto w = save_file(map); !w) {
                    collect(w.error());
                    continue;
                }
        } else if (!c.usable) {
            collect("keychain unavailable for " + key + ": " + c.reason);
            continue;
        } else if (auto r = keychain::delete_password(KEYCHAIN_SERVICE, key); !r) {
            collect("couldn't remove " + key + " from the keychain: " + r.error());
            continue;
        }
        remember(key, std::nullopt);
        diag::out("[connectors] removed credential " + key);
    }
    if (!collected.empty()) return std::unexpected(collected);
    return {};
}

bool is_configured(std::string_view id) {
    const auto* entry = registry::find(id);
    if (!entry) return false;
    for (const auto& secret : entry->required_secrets) {
        auto value = get(id, secret.field);
        if (!value || blank(*value)) return false;
    }
    return true;
}

void reset() {
    {
        std::lock_guard lock(choice_mutex);
        chosen.reset();
    }
    std::lock_guard lock(cache_mutex);
    cache.clear();
}

}  // namespace connectors::tokens
