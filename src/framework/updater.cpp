// The updater plugin: check, download, install and download_and_install,
// answered from a thread of their own so that the page never waits on the
// main thread.
#include "framework/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "framework/minisign.hpp"
#include "framework/plugins.hpp"

namespace framework::updater {

namespace fs = std::filesystem;

// ------------------------------------------------------------ versions

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (na != nb) {
        return na ? -1 : 1;  // numeric identifiers sort before the others
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_pre_release(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (;;) {
        auto da = a.find('.'), db = b.find('.');
        if (int c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
        if (da == std::string_view::npos || db == std::string_view::npos)
            return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// ------------------------------------------------------------ manifest

std::expected<std::optional<Release>, std::string> parse_manifest(std::string_view text, std::string_view platform,
                                                                  const SemVer& current) {
    auto bad = [](std::string why) { return std::unexpected("malformed update manifest: " + std::move(why)); };
    auto doc = json_util::parse_strict(text);
    if (!doc) return bad(doc.error());
    if (!doc->is_object()) return bad("expected an object");
    auto text_field = [&](const nlohmann::json& obj, const char* key,
                          bool required) -> std::expected<std::optional<std::string>, std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) {
            if (required) return std::unexpected("missing field `" + std::string(key) + "`");
            return std::nullopt;
        }
        if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
        return it->get<std::string>();
    };
    Release r;
    auto version = text_field(*doc, "version", true);
    if (!version) return bad(version.error());
    r.version = **version;
    auto semver = parse_semver(r.version);
    if (!semver) return bad("invalid version `" + r.version + "`");
    auto notes = text_field(*doc, "notes", false);
    if (!notes) return bad(notes.error());
    r.notes = *notes;
    auto date = text_field(*doc, "pub_date", false);
    if (!date) return bad(date.error());
    r.pub_date = *date;
    auto platforms = doc->find("platforms");
    if (platforms == doc->end()) return bad("missing field `platforms`");
    if (!platforms->is_object()) return bad("invalid type for `platforms`, expected an object");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) return std::nullopt;
    if (!entry->is_object()) return bad("invalid type for `" + std::string(platform) + "`, expected an object");
    for (auto [key, field] : {std::pair{"url", &r.url}, {"signature", &r.signature}}) {
        auto v = text_field(*entry, key, true);
        if (!v) return bad(v.error());
        *field = **v;
    }
    if (compare_versions(*semver, current) <= 0) return std::nullopt;
    return r;
}

std::expected<void, std::string> verify_package(const fs::path& package, std::string_view signature_b64,
                                                std::string_view pubkey_b64) {
    auto key = minisign::decode_public_key(pubkey_b64);
    if (!key) return std::unexpected("the update key is unusable: " + key.error());
    auto sig = minisign::decode_signature(signature_b64);
    if (!sig) return std::unexpected(sig.error());
    return minisign::verify_file(*key, *sig, package);
}

// ------------------------------------------------------------ the plugin

namespace {

using Json = nlohmann::json;

// Progress is sent at most this often (or once this much has arrived).
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr std::uint64_t kProgressBytes = 1 << 20;

struct State {
    Options options;
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;

    std::mutex mu;
    std::optional<Release> found;       // by the last check
    std::optional<Release> downloaded;  // verified, in the data directory
    bool busy = false;                  // a download or install runs
};

std::string endpoint(const State& s) {
    if (const char* env = std::getenv("CORVOLIN_UPDATE_ENDPOINT")) {
        std::string v(env);
        auto first = v.find_first_not_of(" \t\r\n");
        auto last = v.find_last_not_of(" \t\r\n");
        if (first != std::string::npos) return v.substr(first, last - first + 1);
    }
    return s.endpoints.empty() ? std::string() : s.endpoints.front();
}

fs::path program(const State& s) {
    return s.options.program.empty() ? plugins::program_at_start().path : s.options.program;
}

// The page's own channel for one call: an event name only the calling
// window receives.
class Channel {
public:
    Channel(std::shared_ptr<lifeline::Lifeline> line, std::string window, std::string event)
        : line_(std::move(line)), window_(std::move(window)), event_(std::move(event)) {}

    void started(std::optional<std::uint64_t> length) {
        send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        last_ = clk::now();
    }
    void progress(std::uint64_t n) {
        pending_ += n;
        if (pending_ >= kProgressBytes || clk::now() - last_ >= kProgressEvery) flush();
    }
    void finished() {
        flush();
        send(Json{{"event", "Finished"}});
    }

private:
    void flush() {
        if (pending_ == 0) return;
        send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
        pending_ = 0;
        last_ = clk::now();
    }
    void send(const Json& message) {
        if (event_.empty()) return;
        line_->post([window = window_, event = event_, text = message](App& app) { app.emit_to(window, event, text); });
    }
    std::shared_ptr<lifeline::Lifeline> line_;
    std::string window_, event_;
    std::uint64_t pending_ = 0;
    clk::MonoTime last_{};
};

bool valid_channel(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == ':' || c == '/'))
            return false;
    return true;
}

std::expected<std::optional<Release>, std::string> check(State& s) {
    std::string url = endpoint(s);
    if (url.empty()) return std::unexpected(std::string("no update endpoint is configured"));
    auto body = fetch_text(url, s.options.deadlines);
    if (!body) return std::unexpected(body.error());
    auto current = parse_semver(s.current_version);
    if (!current) return std::unexpected("the running version is not a semantic version: " + s.current_version);
    return parse_manifest(*body, s.options.platform, *current);
}

// Downloads `release` into `file` and checks its signature; the file is
// removed when either fails.
std::expected<void, std::string> download(State& s, const Release& release, const fs::path& file, Channel& channel) {
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) { channel.started(length); };
    events.progress = [&](std::uint64_t n) { channel.progress(n); };
    auto got = fetch_to_file(release.url, file, s.options.deadlines, events);
    if (!got) return std::unexpected(got.error());
    channel.finished();
    if (auto ok = verify_package(file, release.signature, s.pubkey); !ok) {
        std::error_code ec;
        fs::remove(file, ec);
        return std::unexpected(ok.error());
    }
    return {};
}

// Installs the verified `file` (checked once more: it sat on disk) and
// removes it.
std::expected<void, std::string> install(State& s, const fs::path& file, const Release& release,
                                         const fs::path& prefix) {
    std::expected<void, std::string> ok = verify_package(file, release.signature, s.pubkey);
    if (ok) ok = install_package(file, prefix, s.options.install);
    std::error_code ec;
    fs::remove(file, ec);
    if (ok) diag::out("[updater] installed version " + release.version + " into " + prefix.string());
    return ok;
}

void handle(const std::shared_ptr<State>& state, App& app, const Invoke& call, std::string_view cmd, Responder reply) {
    const bool fetch = cmd == "download" || cmd == "download_and_install";
    if (cmd != "check" && !fetch && cmd != "install") return reply.reject(unknown_command("updater", cmd));

    std::string channel_name;
    if (fetch && call.args) {
        auto it = call.args->find("onEvent");
        if (it != call.args->end() && !it->is_null()) {
            if (!it->is_string() || !valid_channel(it->get_ref<const std::string&>()))
                return reply.reject("invalid args `onEvent` for command `" + std::string(cmd) +
                                    "`: expected an event name");
            channel_name = it->get<std::string>();
        }
    }
    std::optional<Release> release;
    if (cmd != "check") {
        std::lock_guard lock(state->mu);
        if (state->busy) return reply.reject("an update is already being downloaded or installed");
        release = cmd == "install" ? state->downloaded : state->found;
        if (!release)
            return reply.reject(cmd == "install" ? "no downloaded update to install" : "no update to download");
        state->busy = true;
    }
    std::string command(cmd);
    lifeline::start(app, "updater",
                    [state, command, release, reply, window = call.window,
                     channel_name](const std::shared_ptr<lifeline::Lifeline>& line) {
                        if (command == "check") {
                            auto found = check(*state);
                            if (!found) return reply.reject(found.error());
                            {
                                std::lock_guard lock(state->mu);
                                state->found = *found;
                            }
                            if (!*found) return reply.resolve(nullptr);
                            const Release& r = **found;
                            return reply.resolve(Json{{"version", r.version},
                                                      {"currentVersion", state->current_version},
                                                      {"date", r.pub_date ? Json(*r.pub_date) : Json(nullptr)},
                                                      {"body", r.notes ? Json(*r.notes) : Json(nullptr)}});
                        }
                        auto result = [&]() -> std::expected<void, std::string> {
                            fs::path file;
                            if (!line->with([&](App& a) { file = a.data_dir() / "update.tar.gz"; }))
                                return std::unexpected(std::string("the application is shutting down"));
                            fs::path prefix;
                            if (command != "download") {
                                auto p = install_prefix(program(*state));
                                if (!p) return std::unexpected(p.error());
                                prefix = *p;
                            }
                            if (command != "install") {
                                Channel channel(line, window, channel_name);
                                if (auto got = download(*state, *release, file, channel); !got) return got;
                            }
                            {
                                std::lock_guard lock(state->mu);
                                if (command == "download") {
                                    state->downloaded = release;
                                    return {};
                                }
                                state->downloaded.reset();
                            }
                            return install(*state, file, *release, prefix);
                        }();
                        {
                            std::lock_guard lock(state->mu);
                            state->busy = false;
                        }
                        if (!result) diag::err("[updater] " + command + " failed: " + result.error());
                        reply.respond(result ? std::expected<Json, std::string>(Json(nullptr))
                                             : std::expected<Json, std::string>(std::unexpected(result.error())));
                    });
}

}  // namespace

}  // namespace framework::updater

namespace framework::plugins {

Plugin updater(updater::Options options) {
    auto state = std::make_shared<updater::State>();
    state->options = std::move(options);
    // The running program is found where it was started, before an install
    // replaces it.
    if (state->options.program.empty()) program_at_start();
    Plugin p;
    p.name = "updater";
    p.init = [state](App& app) -> std::expected<void, std::string> {
        const UpdaterConfig& u = app.description().updater;
        state->endpoints.assign(u.endpoints.begin(), u.endpoints.end());
        state->pubkey = u.pubkey;
        state->current_version = app.description().version;
        return {};
    };
    p.handle = [state](App& app, const Invoke& call, std::string_view cmd, Responder reply) {
        updater::handle(state, app, call, cmd, std::move(reply));
    };
    return p;
}

}  // namespace framework::plugins
