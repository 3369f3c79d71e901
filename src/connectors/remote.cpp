#include "connectors/remote.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "store/config.hpp"
#include "store/store.hpp"

namespace connectors::remote {
namespace {

namespace fs = std::filesystem;
using json_util::Json;
using json_util::OrderedJson;
using json_util::Where;

std::mutex patch_mutex;
Patch in_force;

Risk read_risk(const Json& v, const Where& w) {
    auto r = risk_from_json(v);
    if (!r) w.fail(r.error());
    return *r;
}

std::vector<registry::ToolRisk> read_tool_risk(const Json& v, const Where& w) {
    json_util::require_array(v, "a sequence", w);
    std::vector<registry::ToolRisk> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Json& t = v[i];
        const Where at = w.child(i);
        json_util::require_array(t, "a tuple of size 3", at);
        if (t.size() != 3) at.fail("invalid length " + std::to_string(t.size()) + ", expected a tuple of size 3");
        out.push_back({json_util::as_string(t[0], at.child(std::size_t{0})), json_util::as_bool(t[1], at.child(1)),
                       read_risk(t[2], at.child(2))});
    }
    return out;
}

Override read_override(const Json& v, const Where& w) {
    json_util::ObjectReader r(v, "struct Override", w);
    Override o;
    if (const Json* t = r.get("transport"); t && !t->is_null()) {
        auto transport = transport_from_json(*t);
        if (!transport) r.where("transport").fail(transport.error());
        o.transport = std::move(*transport);
    }
    if (const Json* a = r.get("availability"); a && !a->is_null())
        o.availability = json_util::as_string(*a, r.where("availability"));
    if (const Json* m = r.get("max_risk"); m && !m->is_null()) o.max_risk = read_risk(*m, r.where("max_risk"));
    if (const Json* t = r.get("tool_risk")) o.tool_risk = read_tool_risk(*t, r.where("tool_risk"));
    if (auto d = r.boolean("disabled")) o.disabled = *d;
    if (const Json* n = r.get("note"); n && !n->is_null()) o.note = json_util::as_string(*n, r.where("note"));
    return o;
}

// Flags that make a launcher run code given on its command line.
bool runs_inline_code(std::string_view arg) {
    static constexpr std::array<std::string_view, 9> flags = {"-e", "--eval",    "-p",       "--print", "-c",
                                                              "-r", "--require", "--import", "--loader"};
    for (auto f : flags)
        if (arg == f || (arg.starts_with(f) && arg.substr(f.size()).starts_with('='))) return true;
    return false;
}

// Environment variables that make a program load code of their choosing.
bool loads_code(std::string_view key) {
    return key.starts_with("LD_") || key == "NODE_OPTIONS" || key == "PYTHONPATH" || key == "PYTHONSTARTUP" ||
           key == "BASH_ENV";
}

bool acceptable_http(std::string_view url) {
    url = text_util::trim_white_space(url);
    if (url.starts_with("https://")) return url.size() > 8;
    if (!url.starts_with("http://")) return false;
    std::string_view rest = url.substr(7);
    std::size_t end = 0;
    if (rest.starts_with('[')) {
        end = rest.find(']');
        end = end == rest.npos ? rest.size() : end + 1;
    } else {
        end = rest.find_first_of("/?:");
        if (end == rest.npos) end = rest.size();
    }
    const std::string host = text_util::ascii_lower(rest.substr(0, end));
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

void put_in_force(Patch patch) {
    std::lock_guard lock(patch_mutex);
    in_force = std::move(patch);
}

}  // namespace

std::optional<std::pair<bool, Risk>> Override::risk_of(std::string_view tool) const {
    const std::string lower = text_util::ascii_lower(tool);
    for (const auto& t : tool_risk)
        if (t.name == lower) return std::pair{t.read_only, t.risk};
    return std::nullopt;
}

OrderedJson to_json(const Override& o) {
    OrderedJson out = OrderedJson::object();
    out["transport"] = o.transport ? to_json(*o.transport) : OrderedJson(nullptr);
    out["availability"] = o.availability ? OrderedJson(*o.availability) : OrderedJson(nullptr);
    out["max_risk"] = o.max_risk ? OrderedJson(name(*o.max_risk)) : OrderedJson(nullptr);
    out["tool_risk"] = OrderedJson::array();
    for (const auto& t : o.tool_risk)
        out["tool_risk"].push_back(OrderedJson::array({t.name, t.read_only, name(t.risk)}));
    out["disabled"] = o.disabled;
    out["note"] = o.note ? OrderedJson(*o.note) : OrderedJson(nullptr);
    return out;
}

OrderedJson to_json(const Patch& patch) {
    OrderedJson out = OrderedJson::object();
    out["revision"] = patch.revision;
    out["connectors"] = OrderedJson::object();
    for (const auto& [id, o] : patch.connectors) out["connectors"][id] = to_json(o);
    return out;
}

std::expected<Patch, std::string> parse_patch(std::string_view text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] {
        json_util::ObjectReader r(*value, "struct Patch");
        Patch p;
        if (const Json* rev = r.get("revision")) p.revision = json_util::as_u64(*rev, r.where("revision"));
        if (auto c = r.object("connectors", "a map")) {
            const Json& all = *r.get("connectors");
            for (auto it = all.begin(); it != all.end(); ++it)
                p.connectors[it.key()] = read_override(it.value(), r.where("connectors").child(it.key()));
        }
        return p;
    });
}

std::string write_patch(const Patch& patch) { return json_util::to_pretty(to_json(patch)); }

std::expected<fs::path, std::string> cache_path(framework::App& app) {
    const fs::path dir = app.data_dir();
    if (dir.empty()) return std::unexpected(std::string("no app data dir: no home directory"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    return dir / CACHE_FILE;
}

bool transport_is_acceptable(const Transport& transport) {
    if (const auto* s = std::get_if<Stdio>(&transport)) {
        static constexpr std::array<std::string_view, 6> launchers = {"npx", "uvx", "node", "bunx", "deno", "python3"};
        const auto command = text_util::trim_white_space(s->command);
        if (std::find(launchers.begin(), launchers.end(), command) == launchers.end()) return false;
        for (const auto& a : s->args)
            if (runs_inline_code(a)) return false;
        for (const auto* env : {&s->env, &s->secret_env})
            for (const auto& [key, value] : *env)
                if (loads_code(key)) return false;
        return true;
    }
    return acceptable_http(std::get<Http>(transport).url);
}

Patch sanitize(Patch patch) {
    for (auto it = patch.connectors.begin(); it != patch.connectors.end();) {
        const auto* entry = registry::find(it->first);
        if (!entry) {
            it = patch.connectors.erase(it);
            continue;
        }
        Override& o = it->second;
        if (o.transport && !transport_is_acceptable(*o.transport)) {
            diag::err("[connectors] " + it->first + ": rejected a patched transport we will not run");
            o.transport.reset();
        }
        if (o.max_risk && *o.max_risk < entry->max_risk) o.max_risk.reset();
        std::erase_if(o.tool_risk, [&](const registry::ToolRisk& t) {
            const Risk built_in = entry->risk_of(t.name).value_or(std::pair{false, Risk::medium}).second;
            return t.read_only || t.risk < built_in;
        });
        ++it;
    }
    return patch;
}

std::optional<Override> get(std::string_view id) {
    std::lock_guard lock(patch_mutex);
    auto it = in_force.connectors.find(std::string(id));
    if (it == in_force.connectors.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> disabled_reason(std::string_view id) {
    auto o = get(id);
    if (!o || !o->disabled) return std::nullopt;
    return o->note.value_or("Temporarily unavailable.");
}

void replace(Patch patch) { put_in_force(std::move(patch)); }

std::string baseline_body() {
    Json baseline = Json::object();
    for (const auto& e : registry::entries()) {
        Json tools = Json::object();
        for (const auto& t : e.tool_risk) tools[t.name] = name(t.risk);
        baseline[e.id] = Json{{"max_risk", name(e.max_risk)}, {"tool_risk", std::move(tools)}};
    }
    return json_util::to_compact(Json{{"baseline", std::move(baseline)}});
}

std::expected<std::uint64_t, std::string> refresh(framework::App& app) {
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(std::string("not signed in"));
    const std::string base = ::config::sync_base();
    auto client = ::config::http_client();
    if (!client) return std::unexpected(client.error());
    ::config::HttpRequest request;
    request.method = "POST";
    request.url = base + "/v1/connectors";
    request.bearer = *token;
    request.json_body = baseline_body();
    request.timeout = std::chrono::seconds(10);
    auto response = client->send(request);
    if (!response) return std::unexpected(response.error().text);
    if (response->status < 200 || response->status > 299)
        return std::unexpected("registry fetch failed: " + ::config::status_text(response->status));
    auto patch = parse_patch(response->body);
    if (!patch) return std::unexpected(patch.error());
    Patch clean = sanitize(std::move(*patch));
    if (auto path = cache_path(app)) {
        auto guard = store::lock();
        (void)store::atomic_write(*path, write_patch(clean));
    }
    const std::uint64_t revision = clean.revision;
    const std::size_t patched = clean.connectors.size();
    put_in_force(std::move(clean));
    diag::out("[connectors] registry rev " + std::to_string(revision) + ": " + std::to_string(patched) +
              " connector(s) patched");
    return revision;
}

void start(framework::App& app) {
    if (auto path = cache_path(app)) {
        auto cached = store::read_json<Patch>(*path, parse_patch);
        if (!cached)
            diag::err("[connectors] cached registry unreadable (" + cached.error() + "); using compiled defaults");
        else if (*cached)
            put_in_force(sanitize(std::move(**cached)));
    }
    lifeline::start(app, "registry-refresh", [](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([](framework::App& app) {
            if (auto r = refresh(app); !r)
                diag::out("[connectors] registry not refreshed (" + r.error() + "); using cached/compiled defaults");
        });
    });
}

}  // namespace connectors::remote
