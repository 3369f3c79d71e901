#include "peers/account_service.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <opus/opus.h>

#include "base/json_util.hpp"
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

    // ---- speech ----
    peer_.route("POST", STT, fixed(R"({"text":"hello world","detected_lang":"en","model":"test-stt"})"));
    peer_.route("POST", CONNECTORS, fixed(R"({"revision":0,"connectors":{}})"));
    peer_.route("POST", POLISH, fixed(R"({"polished":"Hello world.","model":"test-llm"})"));
    peer_.route("POST", STREAM_TOKEN,
                fixed(R"({"token":"stream-token","model_id":"test-model","ws_url":"wss://localhost:9/stream"})"));

    // ---- record sync: an in-memory server (peers/sync_server.hpp) ----
    sync_.install(peer_);

    // ---- connector oauth ----
    peer_.route("GET", OAUTH_READINESS, fixed(R"({"connectors":[]})"));
    peer_.route("POST", OAUTH_START, [](const Request&) {
        return Reply::json(R"({"error":"That connector can't be connected with one click yet."})", 404);
    });
    peer_.route("GET", CONNECTOR_TOKEN, [](const Request&) { return Reply::json(R"({"error":"not_found"})", 404); });
    peer_.route("DELETE", CONNECTOR_TOKEN, [](const Request&) { return Reply::status_only(204, ""); });
    // ---- end connector oauth ----
}

// ---- connector oauth ----
std::string AccountService::jwt(std::string_view claims_json) {
    static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string body;
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : claims_json) {
        bits = (bits << 8) | c;
        held += 8;
        while (held >= 6) {
            held -= 6;
            body.push_back(A[(bits >> held) & 63]);
        }
    }
    if (held > 0) body.push_back(A[(bits << (6 - held)) & 63]);
    return "e30." + body + ".sig";
}
// ---- end connector oauth ----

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

// ---- speech ----
void AccountService::accept_encodings(const std::vector<std::string>& encodings) {
    answer("GET", HEALTH, Reply::json(nlohmann::json{{"ok", true}, {"audio_encodings", encodings}}.dump()));
}

void AccountService::issue_stream_token(const std::string& token, const std::string& model_id,
                                        const std::string& ws_url) {
    nlohmann::ordered_json body{{"token", token}, {"model_id", model_id}, {"ws_url", ws_url}};
    answer("POST", STREAM_TOKEN, Reply::json(body.dump()));
}

std::vector<std::uint8_t> AccountService::base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

AccountService::Upload AccountService::decode_upload(const Request& stt_request) {
    Upload up;
    auto body = nlohmann::json::parse(stt_request.body, nullptr, false);
    if (!body.is_object() || !body["audio"].is_string() || !body["encoding"].is_string()) {
        up.error = "no audio in the body";
        return up;
    }
    up.encoding = body["encoding"].get<std::string>();
    up.bytes = base64_decode(body["audio"].get<std::string>());
    const auto& b = up.bytes;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    if (up.encoding == "wav") {
        if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
            std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " || u32(40) + 44 != b.size() ||
            u32(4) != 36 + u32(40)) {
            up.error = "bad WAV header";
            return up;
        }
        for (std::size_t i = 44; i + 1 < b.size(); i += 2) up.samples.push_back(static_cast<std::int16_t>(u16(i)));
        return up;
    }
    if (up.encoding != "opus") {
        up.error = "unknown encoding";
        return up;
    }
    static const std::uint8_t header[12] = {'C', 'L', 'O', 'P', 1, 1, 0x40, 0x01, 0x80, 0x3E, 0, 0};
    if (b.size() < 12 || !std::equal(header, header + 12, b.begin())) {
        up.error = "bad container header";
        return up;
    }
    int err = 0;
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> dec(opus_decoder_create(16000, 1, &err),
                                                                      opus_decoder_destroy);
    if (err != OPUS_OK) {
        up.error = "decoder";
        return up;
    }
    std::size_t at = 12;
    std::int16_t pcm[5760];
    while (at < b.size()) {
        if (at + 2 > b.size()) {
            up.error = "truncated length";
            return up;
        }
        std::size_t len = u16(at);
        at += 2;
        if (len == 0 || len > 4000 || at + len > b.size()) {
            up.error = "bad packet length";
            return up;
        }
        int n = opus_decode(dec.get(), &b[at], static_cast<opus_int32>(len), pcm, 5760, 0);
        if (n != 320) {
            up.error = "packet " + std::to_string(up.packets) + " gave " + std::to_string(n) + " samples";
            return up;
        }
        up.samples.insert(up.samples.end(), pcm, pcm + n);
        ++up.packets;
        at += len;
    }
    return up;
}

}  // namespace peers

// ---- polish by prompt ----
namespace peers {

std::string AccountService::prompt_kind(std::string_view system) {
    const std::string_view first = system.substr(0, system.find('\n'));
    if (first.starts_with("You are CorvoLin's intent classifier")) return "classifier";
    if (first.starts_with("You plan tool calls for a voice assistant")) return "planner";
    if (first.starts_with("You are CorvoLin. The user spoke while their cursor was in a")) return "composer";
    return "profile";
}

void AccountService::polish_by_prompt(std::string kind, std::vector<std::string> answers) {
    std::vector<Reply> replies;
    for (std::string& a : answers) {
        std::string body = R"({"polished":)";
        json_util::append_string(body, a);
        body += R"(,"model":"test-llm"})";
        replies.push_back(Reply::json(std::move(body)));
    }
    polish_by_prompt(std::move(kind), std::move(replies));
}

void AccountService::polish_by_prompt(std::string kind, std::vector<Reply> replies) {
    std::shared_ptr<PolishScripts> scripts = polish_scripts_;
    bool route = false;
    {
        std::lock_guard lock(scripts->mutex);
        scripts->by_kind[std::move(kind)] = {std::move(replies), 0};
        route = !std::exchange(scripts->routed, true);
    }
    if (!route) return;
    peer_.route("POST", POLISH, [scripts](const Request& req) {
        std::string system;
        if (auto body = json_util::parse_ordered(req.body))
            if (auto it = body->find("system"); it != body->end() && it->is_string()) system = it->get<std::string>();
        std::lock_guard lock(scripts->mutex);
        auto it = scripts->by_kind.find(prompt_kind(system));
        if (it == scripts->by_kind.end() || it->second.first.empty())
            return Reply::json(R"({"polished":"Hello world.","model":"test-llm"})");
        auto& [replies, next] = it->second;
        const Reply reply = replies[std::min(next, replies.size() - 1)];
        ++next;
        return reply;
    });
}

}  // namespace peers
// ---- end polish by prompt ----
