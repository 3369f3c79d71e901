#include "peers/account_service.hpp"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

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

    // Accepts every mutation with the next revision.
    auto rev = std::make_shared<std::atomic<std::uint64_t>>(0);
    peer_.route("POST", SYNC_MUTATIONS, [rev](const Request& req) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        nlohmann::json applied = nlohmann::json::array();
        if (body.is_object() && body.contains("mutations") && body["mutations"].is_array()) {
            for (const auto& m : body["mutations"]) {
                if (!m.is_object() || !m.contains("id")) continue;
                std::uint64_t r = ++*rev;
                applied.push_back({{"id", m["id"]}, {"rev", r}, {"updatedAt", 1700000000000ULL + r}});
            }
        }
        return Reply::json(nlohmann::json{{"applied", applied}}.dump());
    });
}

void AccountService::require_token(std::string token) {
    peer_.set_gate([token = std::move(token)](const Request& req) -> std::optional<Reply> {
        if (req.path == HEALTH) return std::nullopt;
        if (req.header("Authorization") == "Bearer " + token) return std::nullopt;
        return Reply::json(R"({"error":"unauthorized"})", 401);
    });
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
