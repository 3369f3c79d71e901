// The account service as a loopback test peer: every call the program makes
// has a route with a plain default answer; tests script statuses and bodies
// per call, require a bearer token, and read the request log. Later calls
// (transcription, polish, stream tokens, connectors) are added as routes here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_peer.hpp"
#include "peers/sync_server.hpp"

namespace peers {

class AccountService {
public:
    // Route patterns of the calls ("{…}" segments bind request parameters).
    static constexpr const char* HEALTH = "/health";
    static constexpr const char* ORGS = "/orgs";
    static constexpr const char* INVITES = "/invites";
    static constexpr const char* INVITES_ACCEPT = "/invites/accept";
    static constexpr const char* ORG_INVITES = "/orgs/{orgId}/invites";
    static constexpr const char* ORG_INVITE = "/orgs/{orgId}/invites/{email}";
    static constexpr const char* ORG_MEMBERS = "/orgs/{orgId}/members";
    static constexpr const char* ORG_MEMBER = "/orgs/{orgId}/members/{uid}";
    static constexpr const char* ORG_USAGE = "/orgs/{orgId}/usage";
    static constexpr const char* ONBOARDING = "/me/onboarding";
    static constexpr const char* SYNC_MUTATIONS = "/sync/mutations";
    static constexpr const char* SYNC = "/sync";
    static constexpr const char* USAGE = "/usage";
    // Speech: transcription, polish (and classification), stream tokens.
    static constexpr const char* STT = "/v1/stt";
    static constexpr const char* POLISH = "/v1/polish";
    static constexpr const char* STREAM_TOKEN = "/v1/stt/stream-token";
    // The catalog patch: the request carries the built-in risks; the
    // default answer is an empty patch of revision 0.
    static constexpr const char* CONNECTORS = "/v1/connectors";
    // The sign-in page (no bearer token needed).
    static constexpr const char* LOGIN = "/login";
    // ---- connector oauth ----
    // Brokered sign-in. Defaults: an empty readiness list, a start refused
    // with 404, no token yet (404) and a forget that succeeds (204); tests
    // script the rest with `answer` and `script`.
    static constexpr const char* OAUTH_READINESS = "/v1/connectors/oauth";
    static constexpr const char* OAUTH_START = "/v1/connectors/{id}/oauth/start";
    static constexpr const char* CONNECTOR_TOKEN = "/v1/connectors/{id}/token";
    // An unsigned JWT ("e30", the claims base64url, "sig") as the service
    // hands out brokered tokens.
    static std::string jwt(std::string_view claims_json);
    // ---- end connector oauth ----

    AccountService();

    HttpPeer& http() { return peer_; }
    std::string base_url() const { return peer_.base_url(); }
    std::uint16_t port() const { return peer_.port(); }

    // The sign-in page's address, for CORVOLIN_LOGIN_BASE.
    std::string login_url() const { return peer_.base_url() + LOGIN; }

    // What the sign-in page does once "the user has signed in": it sends the
    // browser (302) to http://127.0.0.1:{port from its query}{path} with
    // "state" (the page's own unless overridden), "token" and, when given,
    // "user", each percent-encoded. Until set, the page answers 200 with a
    // plain page, as if the user never finished.
    struct SignIn {
        std::string token;
        std::optional<std::string> user = std::nullopt;   // JSON text
        std::optional<std::string> state = std::nullopt;  // replaces the state the page was given
        std::string path = "/callback";
    };
    void sign_in_as(SignIn sign_in);

    // From now on every call except the health call and the sign-in page must carry
    // "Authorization: Bearer {token}"; others get 401.
    void require_token(std::string token);

    // Replaces the default answer of a call for good.
    void answer(std::string method, std::string pattern, Handler handler);
    void answer(std::string method, std::string pattern, Reply reply);
    // The next matching calls get these replies in order, then the answer.
    void script(std::string method, std::string pattern, std::vector<Reply> replies);

    std::vector<Request> requests() const { return peer_.requests(); }
    std::vector<Request> requests_to(std::string_view method, std::string_view path) const {
        return peer_.requests_to(method, path);
    }
    std::size_t count(std::string_view method, std::string_view path) const { return peer_.count(method, path); }

    // ---- record sync ----
    // The in-memory sync server behind SYNC and SYNC_MUTATIONS.
    SyncServer& sync_server() { return sync_; }
    // ---- end record sync ----

    // ---- speech ----
    // The health answer listing these audio encodings.
    void accept_encodings(const std::vector<std::string>& encodings);
    // The stream-token answer pointing at `ws_url`.
    void issue_stream_token(const std::string& token, const std::string& model_id, const std::string& ws_url);
    // The audio of a transcription request, decoded: the "CLOP" container
    // with libopus (every packet must give 320 samples) or the WAV file.
    struct Upload {
        std::string encoding;               // the body's "encoding"
        std::vector<std::uint8_t> bytes;    // "audio", base64-decoded
        std::vector<std::int16_t> samples;  // decoded audio
        std::size_t packets = 0;            // Opus packets
        std::string error;                  // what did not decode; empty when all did
    };
    static Upload decode_upload(const Request& stt_request);
    static std::vector<std::uint8_t> base64_decode(std::string_view text);
    // ---- end speech ----

    // ---- polish by prompt ----
    // What a polish call's system text asks for, by its first line:
    // "classifier" (the lane classifier), "planner" (the hands-free tool
    // planner), "composer" (the hands-free answer) or "profile" (any other:
    // a dictation or a writing profile's polish).
    static std::string prompt_kind(std::string_view system);
    // From now on the polish call answers each kind from its own sequence:
    // {"polished": text} per entry in order, the last one repeated; a kind
    // without a sequence gets the default answer. `reply` gives a whole
    // reply instead (a status, a delay).
    void polish_by_prompt(std::string kind, std::vector<std::string> answers);
    void polish_by_prompt(std::string kind, std::vector<Reply> replies);
    // ---- end polish by prompt ----

private:
    HttpPeer peer_;
    SyncServer sync_;       // record sync
    struct PolishScripts {  // polish by prompt
        std::mutex mutex;
        std::map<std::string, std::pair<std::vector<Reply>, std::size_t>> by_kind;
        bool routed = false;
    };
    std::shared_ptr<PolishScripts> polish_scripts_ = std::make_shared<PolishScripts>();
    struct SignInState {
        std::mutex mutex;
        std::optional<SignIn> sign_in;
    };
    std::shared_ptr<SignInState> sign_in_ = std::make_shared<SignInState>();
};

}  // namespace peers
