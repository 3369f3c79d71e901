#include "peers/account_service.hpp"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text_util.hpp"

namespace peers {

AccountService::AccountService() {
    auto fixed = [](std::string body) { return [body](const Request&) { return Reply::json(body); }; };
    peer_.route("GET", HEALTH, fixed(R"({"ok":true})"));
    peer_.route("GET", ORGS, fixed(R"({"orgs":[]})"));
    peer_.route("POST", ORGS, fixed(R"({"orgId":"org-1"})"));
    peer_.route("GET", INVITES, fixed(R"({"invites":[]})"));
    peer_.route("POST", INVITES_ACCEPT, fixed(R"({"ok":true})"));
    peer_.route("GET", ORG_INVITES, fixed(R"({"invites":[]})"));
    peer_.route("POST", ORG_INVITES, fixed(R"({"emailed":true})"));
    peer_.route("DELETE", ORG_INVITE, fixed(R"({"ok":true})"));
    peer_.route("GET", ORG_MEMBERS, fixed(R"({"members":[]})"));
    peer_.route("DELETE", ORG_MEMBER, fixed(R"({"ok":true})"));
    peer_.route("GET", ORG_USAGE, fixed(R"({"members":[],"totals":{"seconds":0,"words":0}})"));
    peer_.route("GET", ONBOARDING, fixed(R"({"completed":false})"));
    peer_.route("POST", ONBOARDING, fixed(R"({"ok":true})"));
    peer_.route("GET", SYNC, fixed(R"({"cursor":0,"items":[]})"));
    peer_.route("POST", USAGE, fixed(R"({"ok":true})"));

    peer_.route("GET", LOGIN, [state = sign_in_](const Request& req) {
        std::optional<SignIn> s;
        {
            std::lock_guard lock(state->mutex);
            s = state->sign_in;
        }
        if (!s) {
            Reply page;
            page.content_type = "text/html; charset=utf-8";
            page.body = "<!doctype html><title>Sign in</title><p>Sign in to CorvoLin</p>";
            return page;
        }
        std::string location = "http://127.0.0.1:" + req.query_param("port") + s->path +
                               "?state=" + text_util::percent_encode(s->state.value_or(req.query_param("state"))) +
                               "&token=" + text_util::percent_encode(s->token);
        if (s->user) location += "&user=" + text_util::percent_encode(*s->user);
        Reply redirect;
        redirect.status = 302;
        redirect.content_type = "text/html; charset=utf-8";
        redirect.headers.emplace_back("Location", location);
        return redirect;
    });

    // ---- record sync: an in-memory server (peers/sync_server.hpp) ----
    sync_.install(peer_);
}

void AccountService::require_token(std::string token) {
    peer_.set_gate([token = std::move(token)](const Request& req) -> std::optional<Reply> {
        if (req.path == HEALTH || req.path == LOGIN) return std::nullopt;
        if (req.header("Authorization") == "Bearer " + token) return std::nullopt;
        return Reply::json(R"({"error":"unauthorized"})", 401);
    });
}

void AccountService::sign_in_as(SignIn sign_in) {
    std::lock_guard lock(sign_in_->mutex);
    sign_in_->sign_in = std::move(sign_in);
}

void AccountService::answer(std::string method, std::string pattern, Handler handler) {
    peer_.route(std::move(method), std::move(pattern), std::move(handler));
}

void AccountService::answer(std::string method, std::string pattern, Reply reply) {
    peer_.route(std::move(method), std::move(pattern), [reply](const Request&) { return reply; });
}

void AccountService::script(std::string method, std::string pattern, std::vector<Reply> replies) {
    peer_.script(std::move(method), std::move(pattern), std::move(replies));
}

}  // namespace peers
