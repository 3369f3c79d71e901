#include "peers/llm_peer.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>

namespace peers {

namespace {

using Json = nlohmann::json;

// What is wrong with a generateContent body, or empty.
std::string check_body(const std::string& text) {
    Json body = Json::parse(text, nullptr, false);
    if (!body.is_object()) return "the body is not a JSON object";
    const Json* contents = body.contains("contents") ? &body["contents"] : nullptr;
    if (!contents || !contents->is_array() || contents->size() != 1) return "contents is not one entry";
    const Json& parts = (*contents)[0].value("parts", Json());
    if (!parts.is_array() || parts.size() != 1 || !parts[0].contains("text") || !parts[0]["text"].is_string())
        return "contents does not hold one text part";
    if (!body.contains("generationConfig") || !body["generationConfig"].is_object()) return "no generationConfig";
    const Json& config = body["generationConfig"];
    if (config.value("responseMimeType", "") != "application/json") return "the answer is not asked as JSON";
    if (!config.contains("responseSchema") || !config["responseSchema"].is_object()) return "no response schema";
    return {};
}

const char* status_word(int status) {
    switch (status) {
        case 400: return "INVALID_ARGUMENT";
        case 403: return "PERMISSION_DENIED";
        case 404: return "NOT_FOUND";
        case 429: return "RESOURCE_EXHAUSTED";
        case 503: return "UNAVAILABLE";
        default: return "INTERNAL";
    }
}

}  // namespace

struct LlmPeer::State {
    std::string key;
    mutable std::mutex mutex;
    std::map<std::string, std::deque<LlmAnswer>> scripts;
    std::map<std::string, LlmAnswer> fallbacks;
    std::map<std::string, std::function<void()>> hooks;
    std::map<std::string, std::vector<std::string>> bodies;
    std::vector<std::string> problems;
};

LlmPeer::LlmPeer(std::string key) : state_(std::make_shared<State>()) {
    state_->key = std::move(key);
    auto st = state_;
    http_.route("POST", "/v1beta/models/{call}", [st](const Request& req) {
        const std::string& call = req.params.at("call");
        auto colon = call.find(':');
        std::string model = call.substr(0, colon);
        std::function<void()> hook;
        LlmAnswer answer;
        {
            std::lock_guard lock(st->mutex);
            auto refuse = [&](std::string problem) {
                st->problems.push_back(problem);
                return Reply::json(
                    Json{{"error", {{"code", 400}, {"message", problem}, {"status", "INVALID_ARGUMENT"}}}}.dump(), 400);
            };
            if (colon == std::string::npos || call.substr(colon + 1) != "generateContent")
                return refuse("not a generateContent call: " + call);
            if (req.query_param("key") != st->key) return refuse("API key not valid");
            if (auto problem = check_body(req.body); !problem.empty()) return refuse(problem);
            st->bodies[model].push_back(req.body);
            auto& queue = st->scripts[model];
            if (!queue.empty()) {
                answer = std::move(queue.front());
                queue.pop_front();
            } else if (auto it = st->fallbacks.find(model); it != st->fallbacks.end()) {
                answer = it->second;
            } else {
                answer = LlmAnswer::error(404, "models/" + model + " is not found");
            }
            if (auto it = st->hooks.find(model); it != st->hooks.end()) hook = it->second;
        }
        if (hook) hook();
        Reply reply;
        reply.status = answer.status;
        reply.delay = answer.delay;
        reply.drop = answer.drop;
        if (answer.raw_body) {
            reply.body = *answer.raw_body;
        } else if (answer.status >= 200 && answer.status <= 299) {
            Json candidate{{"content", {{"parts", Json::array({Json{{"text", answer.text}}})}, {"role", "model"}}}};
            if (!answer.finish_reason.empty()) candidate["finishReason"] = answer.finish_reason;
            reply.body = Json{{"candidates", Json::array({candidate})}}.dump();
        } else {
            reply.body =
                Json{{"error",
                      {{"code", answer.status}, {"message", answer.text}, {"status", status_word(answer.status)}}}}
                    .dump();
        }
        return reply;
    });
}

LlmPeer::~LlmPeer() { http_.stop(); }

std::string LlmPeer::base_url() const { return http_.base_url(); }
HttpPeer& LlmPeer::http() { return http_; }

void LlmPeer::script(const std::string& model, std::vector<LlmAnswer> answers) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->scripts[model];
    for (auto& a : answers) queue.push_back(std::move(a));
}
void LlmPeer::set_fallback(const std::string& model, LlmAnswer fallback) {
    std::lock_guard lock(state_->mutex);
    state_->fallbacks[model] = std::move(fallback);
}
void LlmPeer::on_request(const std::string& model, std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->hooks[model] = std::move(hook);
}
std::vector<std::string> LlmPeer::bodies(const std::string& model) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->bodies.find(model);
    return it == state_->bodies.end() ? std::vector<std::string>{} : it->second;
}
std::vector<std::string> LlmPeer::problems() const {
    std::lock_guard lock(state_->mutex);
    return state_->problems;
}

}  // namespace peers
