#include "account/teams.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <utility>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "base/clk.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"

namespace teams {
namespace {

constexpr unsigned ATTEMPTS = 3;
constexpr std::uint64_t RESOLVE_SPACING_S = 60;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A 2xx reply's body: JSON, where an empty body (a DELETE typically has none)
// means the call succeeded without a value.
Result<Json> decode_reply(const std::string& body) {
    bool blank = true;
    for (char c : body)
        if (!is_json_space(c)) {
            blank = false;
            break;
        }
    if (blank) return Json(nullptr);
    auto decoded = json_util::parse_strict(body);
    if (!decoded) return std::unexpected("error decoding response body: " + decoded.error());
    return std::move(*decoded);
}

Result<Json> request(framework::App& app, const char* method, std::string_view path, const std::optional<Json>& body) {
    auto token = auth::valid_token(app);
    if (!token) return std::unexpected(std::string("not signed in"));
    std::string url = config::sync_base() + std::string(path);
    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    std::optional<std::string> payload;
    if (body) payload = json_util::to_compact(*body);
    // The retry rule decides on the kind of each failure.
    return config::text_error(config::with_retry(ATTEMPTS, [&]() -> std::expected<Json, config::Error> {
        config::HttpRequest req;
        req.method = method;
        req.url = url;
        req.bearer = *token;
        req.json_body = payload;
        auto resp = client->send(req);
        if (!resp) return std::unexpected(resp.error());
        auto passed = auth::guard(app, *resp);
        if (!passed)
            return std::unexpected(config::Error(config::ErrorKind::http_status, passed.error(), resp->status));
        auto decoded = decode_reply(resp->body);
        if (!decoded) return std::unexpected(config::Error(config::ErrorKind::unreadable_body, decoded.error()));
        return std::move(*decoded);
    }));
}

// The first team's id when `orgs` is a non-empty array whose first element
// has a string "orgId".
std::optional<std::string> first_org_id(const Json& orgs) {
    if (!orgs.is_array() || orgs.empty()) return std::nullopt;
    const Json& first = orgs.front();
    if (!first.is_object()) return std::nullopt;
    auto it = first.find("orgId");
    if (it == first.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json orgs_of(const Json& reply) {
    if (reply.is_object()) {
        auto it = reply.find("orgs");
        if (it != reply.end()) return *it;
    }
    return Json::array();
}

std::string org_path(const std::string& org_id) { return "/orgs/" + text_util::percent_encode(org_id); }

void drop(framework::App& app, std::string_view name) { cache::invalidate(cache_key(app, name)); }

// The new team's shared rows are pulled and pushed at once.
void request_sync(framework::App& app) { SYNC_REQUEST(app); }

}  // namespace

std::string cache_key(framework::App& app, std::string_view name) {
    return "team:" + identity::key(app) + ":" + std::string(name);
}

Result<Json> get(framework::App& app, std::string_view path) { return request(app, "GET", path, std::nullopt); }

Result<Json> post(framework::App& app, std::string_view path, const Json& body) {
    return request(app, "POST", path, body);
}

Result<Json> del(framework::App& app, std::string_view path) { return request(app, "DELETE", path, std::nullopt); }

Result<Json> cached_get(framework::App& app, std::string_view name, std::string_view path) {
    std::string key = cache_key(app, name);
    if (auto hit = cache::get(key, cache::TEAM_MAX_AGE)) return std::move(*hit);
    auto reply = get(app, path);
    if (reply) cache::put(std::move(key), *reply);
    return reply;
}

Result<Json> list_orgs(framework::App& app) {
    auto reply = cached_get(app, "orgs", "/orgs");
    if (!reply) return std::unexpected(reply.error());
    Json orgs = orgs_of(*reply);
    if (identity::current_org(app).empty()) {
        if (auto first = first_org_id(orgs)) identity::set_current_org(app, *first);
    }
    Json out = Json::object();
    out["currentOrg"] = identity::current_org(app);
    out["orgs"] = std::move(orgs);
    return out;
}

Result<Json> create_org(framework::App& app, const std::string& name) {
    auto reply = post(app, "/orgs", Json{{"name", name}});
    if (!reply) return reply;
    if (reply->is_object()) {
        auto it = reply->find("orgId");
        if (it != reply->end() && it->is_string()) identity::set_current_org(app, it->get<std::string>());
    }
    drop(app, "orgs");
    request_sync(app);
    return reply;
}

Result<Json> list_invites(framework::App& app) { return cached_get(app, "myInvites", "/invites"); }

Result<Json> accept_invite(framework::App& app, const std::string& org_id) {
    auto reply = post(app, "/invites/accept", Json{{"orgId", org_id}});
    if (!reply) return reply;
    identity::set_current_org(app, org_id);
    drop(app, "orgs");
    drop(app, "myInvites");
    request_sync(app);
    return reply;
}

Result<Json> list_members(framework::App& app, const std::string& org_id) {
    return cached_get(app, "members:" + org_id, org_path(org_id) + "/members");
}

Result<Json> remove_member(framework::App& app, const std::string& org_id, const std::string& uid) {
    auto reply = del(app, org_path(org_id) + "/members/" + text_util::percent_encode(uid));
    if (reply) drop(app, "members:" + org_id);
    return reply;
}

Result<Json> list_org_invites(framework::App& app, const std::string& org_id) {
    return cached_get(app, "orgInvites:" + org_id, org_path(org_id) + "/invites");
}

Result<Json> invite_member(framework::App& app, const std::string& org_id, const std::string& email,
                           const std::optional<std::string>& role) {
    Json body{{"email", email}, {"role", role.value_or("editor")}};
    auto reply = post(app, org_path(org_id) + "/invites", body);
    if (reply) drop(app, "orgInvites:" + org_id);
    return reply;
}

Result<Json> delete_invite(framework::App& app, const std::string& org_id, const std::string& email) {
    auto reply = del(app, org_path(org_id) + "/invites/" + text_util::percent_encode(email));
    if (reply) drop(app, "orgInvites:" + org_id);
    return reply;
}

Result<Json> get_org_usage(framework::App& app, const std::string& org_id) {
    return cached_get(app, "usage:" + org_id, org_path(org_id) + "/usage");
}

Result<bool> fetch_onboarded(framework::App& app) {
    auto reply = get(app, "/me/onboarding");
    if (!reply) return std::unexpected(reply.error());
    if (reply->is_object()) {
        auto it = reply->find("completed");
        if (it != reply->end() && it->is_boolean()) return it->get<bool>();
    }
    return false;
}

void record_onboarded(framework::App& app) {
    auto reply = post(app, "/me/onboarding", Json::object());
    if (!reply) diag::err("[onboarding] couldn't record completion server-side: " + reply.error());
}

void resolve_current_org(framework::App& app) {
    std::string current = identity::current_org(app);
    if (!text_util::trim_ascii_space(current).empty()) return;
    std::uint64_t now = clk::now_s();
    std::uint64_t last = LAST_ATTEMPT.load(std::memory_order_relaxed);
    std::uint64_t since = now > last ? now - last : 0;
    if (since < RESOLVE_SPACING_S) {
        // The very first attempt after start always goes out.
        if (last != 0) return;
    }
    LAST_ATTEMPT.store(now, std::memory_order_relaxed);
    auto reply = cached_get(app, "orgs", "/orgs");
    if (!reply) return;
    if (auto first = first_org_id(orgs_of(*reply))) identity::set_current_org(app, *first);
}

}  // namespace teams
