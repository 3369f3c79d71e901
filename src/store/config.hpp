// The blocking HTTP client of the account-service and meeting-notes calls,
// the retry policy of the teams and sync requests, and the address overrides
// read from the environment at the moment of use.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clk.hpp"

namespace config {

// Built-in addresses used when the overrides are unset.
inline constexpr std::string_view DEFAULT_SYNC_BASE = "https://api.corvolin.app";
inline constexpr std::string_view DEFAULT_LOGIN_BASE = "https://corvolin.app/login";

// One file of a multipart form body: a short head (a file header made for
// the request) followed by the content, which is read in place while the
// request is sent and must outlive it. Neither is copied.
struct MultipartFile {
    std::string field;         // the part's name
    std::string file_name;     // its file name
    std::string content_type;  // its content type
    std::string head;
    std::span<const std::uint8_t> content;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as "Authorization: Bearer …" only over https, or plain http to a
    // loopback host; never printed.
    std::optional<std::string> bearer;
    // Sent with "Content-Type: application/json".
    std::optional<std::string> json_body;
    // Sent as "multipart/form-data" holding this one file (not together
    // with `json_body`).
    std::optional<MultipartFile> multipart;
    std::vector<std::pair<std::string, std::string>> headers;
    // Overrides the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Connection reuse of a long-lived client: finished requests leave their
// connection open (TCP keep-alive probes after `keepalive` idle) for the next
// request, at most `max_idle` of them, each for at most `idle_lifetime`.
struct PoolSettings {
    std::chrono::seconds idle_lifetime{600};
    std::size_t max_idle = 4;
    std::chrono::seconds keepalive{30};
};

struct ConnectionPool;

// What kind of failure an error of the client is: the retry rule and the
// messages users see decide on this, the text is only for people and the log.
enum class ErrorKind {
    text_only,        // an error known by its text alone (judged by the text rule)
    not_sent,         // refused before sending: bad address, scheme, plain-http credentials
    signed_out,       // no session to send with, so nothing was sent
    no_answer,        // could not connect, name not resolved, connection broken
    timed_out,        // no complete answer within the deadline
    http_status,      // an answer whose status the caller refuses (`status`)
    unreadable_body,  // an answer whose body does not decode
};

// An error of the client: its text exactly as callers have always seen it,
// and its kind besides.
struct Error {
    ErrorKind kind = ErrorKind::text_only;
    long status = 0;  // the HTTP status of an http_status error
    std::string text;

    Error() = default;
    explicit Error(std::string t) : text(std::move(t)) {}
    Error(ErrorKind k, std::string t, long http_status = 0) : kind(k), status(http_status), text(std::move(t)) {}

    const std::string& what() const { return text; }
};
// Writes the text.
std::ostream& operator<<(std::ostream& out, const Error& error);

// `result` with its error as text alone, for a caller that passes errors on
// as text.
template <class T>
std::expected<T, std::string> text_error(std::expected<T, Error> result) {
    if (!result) return std::unexpected(std::move(result.error().text));
    return std::move(*result);
}

// A blocking HTTP(S) client: 20 s total per request (connect to last body
// byte), 8 s to connect, TLS verified against the system trust store,
// redirects not followed, no headers of its own.
class HttpClient {
public:
    std::chrono::milliseconds total_timeout() const { return total_; }
    std::chrono::milliseconds connect_timeout() const { return connect_; }

    // Sends one request. A transport failure is "error sending request for
    // url ({address without query}): {cause}" where the cause says "error
    // trying to connect", "dns error", "operation timed out" or "connection
    // error" as it applies.
    std::expected<HttpResponse, Error> send(const HttpRequest& request) const;

private:
    friend std::expected<HttpClient, std::string> http_client();
    friend std::expected<HttpClient, std::string> pooled_http_client(std::chrono::milliseconds, PoolSettings);
    HttpClient() = default;
    std::chrono::milliseconds total_{20000};
    std::chrono::milliseconds connect_{8000};
    std::shared_ptr<ConnectionPool> pool_;  // copies share it
};

// A new client with the settings above, or the builder's error text.
std::expected<HttpClient, std::string> http_client();

// A client like http_client's with its own total time-out that keeps
// connections for reuse as `pool` says.
std::expected<HttpClient, std::string> pooled_http_client(std::chrono::milliseconds total_timeout, PoolSettings pool);

// "{status} {reason phrase}", for example "502 Bad Gateway".
std::string status_text(long status);

// The status rule shared by the account-service calls: 2xx passes, 401 is
// "session expired — please sign in again", any other "request failed ({status})".
std::expected<void, std::string> check_status(long status);

// Decides a response's fate before its body is decoded (the session's guard
// signs the user out on 401); the default is check_status.
using Guard = std::function<std::expected<void, std::string>(const HttpResponse&)>;

// One attempt of a JSON call: method and full address, bearer token, optional
// JSON body; the guard; then the body decoded as JSON ("error decoding
// response body: …"). A refusal of the guard is an http_status error.
std::expected<nlohmann::json, Error> request_json(const HttpClient& client, std::string_view method,
                                                  const std::string& url, const std::string& token,
                                                  const std::optional<std::string>& json_body, const Guard& guard = {});

// The same call up to the guard, answering the body as it came, for a
// caller that decodes it its own way. `json_body` is lent to the request
// (moved into it and back once sent), so that a large body is not copied
// for each attempt.
std::expected<std::string, Error> request_body(const HttpClient& client, std::string_view method,
                                               const std::string& url, const std::string& token,
                                               std::optional<std::string>& json_body, const Guard& guard = {});
// The error of a body that does not decode: "error decoding response body: {reason}".
Error undecodable_body(const std::string& reason);

// Whether a failure text describes a passing fault worth another attempt.
bool is_retryable(std::string_view text);
// The same rule on an error's kind: no answer and time-outs are retried, an
// answer only with status 500, 502, 503 or 504; nothing else. An error known
// only by its text goes by the text.
bool is_retryable(const Error& error);

// Runs `request` (returning std::expected<T, Error>, or std::expected<T,
// std::string> judged by its text) up to `attempts`
// times (at least once), waiting 250 ms × 2^k on the installed clock after a
// retryable failure k; returns the first success or the last failure.
template <class F>
auto with_retry(unsigned attempts, F&& request) -> std::invoke_result_t<F&> {
    unsigned last = attempts == 0 ? 0 : attempts - 1;
    for (unsigned k = 0;; ++k) {
        auto result = request();
        if (result || k >= last || !is_retryable(result.error())) return result;
        clk::sleep_for(std::chrono::milliseconds(250) * (1LL << (k < 20 ? k : 20)));
    }
}

// The variable's value with Unicode white space trimmed from both ends and
// every trailing "/" removed; nothing when unset, not UTF-8, or empty.
std::optional<std::string> trimmed_env(const char* name);

// CORVOLIN_SYNC_BASE, or the built-in account-service address.
std::string sync_base();
// CORVOLIN_LOGIN_BASE, or the built-in sign-in page address.
std::string login_base();
// CORVOLIN_NOTES_BASE; nothing means meeting sync is off.
std::optional<std::string> notes_base();

// An address fit for messages: scheme, host, port and path; no user
// information, query or fragment.
std::string redact_url(std::string_view url);

}  // namespace config
