// Loopback test servers that stand in for the outside services. Each listens
// on 127.0.0.1 with an ephemeral port, is started and stopped in-process by a
// test, logs every request, and answers from a route table or from scripted
// replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace peers {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string query;   // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::map<std::string, std::string> params;  // {name} segments of the matched route

    // Header value by case-insensitive name; empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // Query parameter (percent-decoded); empty when absent.
    std::string query_param(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Real time to wait before answering (for time-out tests); cut short by stop().
    std::chrono::milliseconds delay{0};
    // Close the connection without answering.
    bool drop = false;

    static Reply json(std::string body, int status = 200) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static Reply status_only(int status, std::string body = "{}") { return json(std::move(body), status); }
};

using Handler = std::function<Reply(const Request&)>;

// Percent-decodes a path segment or query value ("+" stays "+" in paths).
std::string percent_decode(std::string_view s, bool plus_is_space = false);

class HttpPeer {
public:
    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // Answers `method` ("*" for any) on `pattern`: "/orgs/{id}/members" binds
    // `id`; a last segment "*" matches the rest. A later route for the same
    // request wins over an earlier one.
    void route(std::string method, std::string pattern, Handler handler);
    // Replies handed out in order to the requests matching method and
    // pattern, before the route answers; each is used once.
    void script(std::string method, std::string pattern, std::vector<Reply> replies);
    // Runs before scripts and routes; a reply ends the request there
    // (for example an authorisation check).
    void set_gate(std::function<std::optional<Reply>(const Request&)> gate);

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    // Waits (real time) until at least `n` requests were logged.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_log();
    // TCP connections accepted so far.
    std::size_t connections() const;

    // Closes the listener and every open connection; called by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
