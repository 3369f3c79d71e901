#include "store/config.hpp"
#include "base/text_util.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <nlohmann/json.hpp>

#include "base/json_util.hpp"
#include "net/net.hpp"

namespace config {
namespace {

struct UrlParts {
    std::string scheme, host, port, path;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(h, curl_url_cleanup);
    if (curl_url_set(h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart p) {
        char* v = nullptr;
        std::string out;
        if (curl_url_get(h, p, &v, 0) == CURLUE_OK && v) out = v;
        curl_free(v);
        return out;
    };
    return UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH)};
}

// The body being received, with room for all of it taken once its length
// is known, so that a large answer is not copied again and again as it grows.
struct Sink {
    CURL* handle;
    std::string body;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->body.empty()) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            length <= (curl_off_t{1} << 30))
            sink->body.reserve(static_cast<std::size_t>(length));
    }
    sink->body.append(data, size * n);
    return size * n;
}

// Reads a multipart file's head and then its content, in place.
struct PartReader {
    const MultipartFile* file;
    std::size_t offset = 0;
};

size_t read_part(char* buffer, size_t size, size_t n, void* user) {
    auto* reader = static_cast<PartReader*>(user);
    const std::size_t head = reader->file->head.size();
    const std::size_t total = head + reader->file->content.size();
    std::size_t room = size * n;
    std::size_t written = 0;
    while (room > 0 && reader->offset < total) {
        std::size_t chunk = 0;
        if (reader->offset < head) {
            chunk = std::min(room, head - reader->offset);
            std::memcpy(buffer + written, reader->file->head.data() + reader->offset, chunk);
        } else {
            std::size_t at = reader->offset - head;
            chunk = std::min(room, reader->file->content.size() - at);
            std::memcpy(buffer + written, reader->file->content.data() + at, chunk);
        }
        reader->offset += chunk;
        written += chunk;
        room -= chunk;
    }
    return written;
}

int seek_part(void* user, curl_off_t offset, int origin) {
    auto* reader = static_cast<PartReader*>(user);
    const auto total = static_cast<curl_off_t>(reader->file->head.size() + reader->file->content.size());
    if (origin != SEEK_SET || offset < 0 || offset > total) return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

bool global_init() {
    static bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// The kind of a transport failure, as its cause text below describes it.
ErrorKind transport_kind(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return ErrorKind::no_answer;
        case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timed_out;
        default: return ErrorKind::text_only;
    }
}

std::string transport_cause(CURLcode code, const char* detail) {
    std::string d = (detail && *detail) ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "error trying to connect: dns error: " + d;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return "error trying to connect: " + d;
        case CURLE_OPERATION_TIMEDOUT: return "operation timed out: " + d;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return "connection error: " + d;
        default: return d;
    }
}


// Decodes UTF-8 into (code point, byte offset) pairs; nothing when invalid.
std::optional<std::vector<std::pair<char32_t, std::size_t>>> decode_utf8(std::string_view s) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto d = text_util::decode_utf8_strict(s.substr(i));
        if (!d) return std::nullopt;
        out.emplace_back(d->cp, i);
        i += d->len;
    }
    return out;
}

}  // namespace

// Idle easy handles, each holding at most one open connection.
struct ConnectionPool {
    PoolSettings settings;
    std::mutex mutex;
    std::vector<CURL*> idle;

    ~ConnectionPool() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }
    CURL* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                curl_easy_reset(h);  // keeps the handle's open connection
                return h;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* h) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < settings.max_idle) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }
};

std::string redact_url(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return "(invalid address)";
    std::string out = parts->scheme + "://" + parts->host;
    if (!parts->port.empty()) out += ":" + parts->port;
    out += parts->path.empty() ? "/" : parts->path;
    return out;
}

std::expected<HttpClient, std::string> http_client() {
    if (!global_init()) return std::unexpected(std::string("failed to initialise the HTTP library"));
    return HttpClient();
}

std::expected<HttpClient, std::string> pooled_http_client(std::chrono::milliseconds total_timeout, PoolSettings pool) {
    if (!global_init()) return std::unexpected(std::string("failed to initialise the HTTP library"));
    HttpClient client;
    client.total_ = total_timeout;
    client.pool_ = std::make_shared<ConnectionPool>();
    client.pool_->settings = pool;
    return client;
}

std::expected<HttpResponse, Error> HttpClient::send(const HttpRequest& request) const {
    std::string shown = redact_url(request.url);
    auto fail = [&](std::string cause, ErrorKind kind = ErrorKind::not_sent) -> std::expected<HttpResponse, Error> {
        return std::unexpected(Error(kind, "error sending request for url (" + shown + "): " + cause));
    };
    auto parts = parse_url(request.url);
    if (!parts) return fail("invalid address");
    std::string scheme = text_util::ascii_lower(parts->scheme);
    if (scheme != "https" && scheme != "http") return fail("unsupported scheme");
    if (request.bearer && scheme != "https" && !net::is_loopback(parts->host))
        return fail("refusing to send credentials over plain http");

    CURL* h = pool_ ? pool_->take() : curl_easy_init();
    if (!h) return fail("failed to initialise the HTTP library");
    auto release = [pool = pool_](CURL* e) {
        if (pool)
            pool->give_back(e);
        else
            curl_easy_cleanup(e);
    };
    std::unique_ptr<CURL, decltype(release)> easy(h, release);

    curl_slist* headers = nullptr;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(nullptr, curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        headers = curl_slist_append(headers, line.c_str());
        header_guard.release();
        header_guard.reset(headers);
    };
    add_header("Accept:");  // no header of our own
    add_header("Expect:");
    if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
    if (request.json_body) add_header("Content-Type: application/json");
    for (const auto& [k, v] : request.headers) add_header(k + ": " + v);

    Sink sink{h, {}};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(total_).count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Room for large bodies (a sync pass moves megabytes) in few system calls.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 524288L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1048576L);
    if (pool_) {
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(pool_->settings.idle_lifetime.count()));
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(pool_->settings.keepalive.count()));
        curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(pool_->settings.keepalive.count()));
    }

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
    PartReader part_reader{request.multipart ? &*request.multipart : nullptr};
    if (request.multipart) {
        const MultipartFile& file = *request.multipart;
        mime.reset(curl_mime_init(h));
        curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
        if (!part || curl_mime_name(part, file.field.c_str()) != CURLE_OK ||
            curl_mime_filename(part, file.file_name.c_str()) != CURLE_OK ||
            curl_mime_type(part, file.content_type.c_str()) != CURLE_OK ||
            curl_mime_data_cb(part, static_cast<curl_off_t>(file.head.size() + file.content.size()), read_part,
                              seek_part, nullptr, &part_reader) != CURLE_OK)
            return fail("failed to build the form body");
    }

    std::string method = request.method;
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (mime) {
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        } else if (request.json_body || method == "POST") {
            // Sent from the request itself, which outlives the transfer.
            static const std::string none;
            const std::string& payload = request.json_body ? *request.json_body : none;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        }
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return fail(transport_cause(rc, errbuf), transport_kind(rc));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(sink.body)};
}

std::string status_text(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : reasons)
        if (code == status) return std::to_string(status) + " " + reason;
    return std::to_string(status) + " <unknown status code>";
}

std::expected<void, std::string> check_status(long status) {
    if (status >= 200 && status <= 299) return {};
    if (status == 401) return std::unexpected(std::string("session expired \xE2\x80\x94 please sign in again"));
    return std::unexpected("request failed (" + std::to_string(status) + ")");
}

std::expected<std::string, Error> request_body(const HttpClient& client, std::string_view method,
                                               const std::string& url, const std::string& token,
                                               std::optional<std::string>& json_body, const Guard& guard) {
    HttpRequest req;
    req.method = std::string(method);
    req.url = url;
    req.bearer = token;
    req.json_body = std::move(json_body);
    auto resp = client.send(req);
    json_body = std::move(req.json_body);
    if (!resp) return std::unexpected(resp.error());
    auto ok = guard ? guard(*resp) : check_status(resp->status);
    if (!ok) return std::unexpected(Error(ErrorKind::http_status, ok.error(), resp->status));
    return std::move(resp->body);
}

Error undecodable_body(const std::string& reason) {
    return Error(ErrorKind::unreadable_body, "error decoding response body: " + reason);
}

std::expected<nlohmann::json, Error> request_json(const HttpClient& client, std::string_view method,
                                                  const std::string& url, const std::string& token,
                                                  const std::optional<std::string>& json_body, const Guard& guard) {
    std::optional<std::string> sent = json_body;
    auto body = request_body(client, method, url, token, sent, guard);
    if (!body) return std::unexpected(body.error());
    auto decoded = json_util::parse_strict(*body);
    if (!decoded) return std::unexpected(undecodable_body(decoded.error()));
    return std::move(*decoded);
}

bool is_retryable(std::string_view text) {
    // A request that got no answer is judged by the kind of failure alone:
    // the address and the transport library's wording around it (host,
    // port, milliseconds) must not decide, or a port like 40107 or an id
    // holding "401" would make a refused connection final.
    std::string without_address(text);
    constexpr std::string_view kAddress = "error sending request for url (";
    if (text.starts_with(kAddress)) {
        auto close = text.find("): ", kAddress.size());
        if (close != std::string_view::npos) {
            std::string_view kind = text.substr(close + 3);
            for (std::string_view passing :
                 {"error trying to connect: ", "operation timed out: ", "connection error: "})
                if (kind.starts_with(passing)) return true;
            without_address = std::string(kind);
        }
    }
    std::string t = text_util::ascii_lower(without_address);
    auto has = [&](std::string_view n) { return t.find(n) != std::string::npos; };
    if (has("session expired") || has("401") || has("unauthor")) return false;
    if (has("timed out") || has("timeout") || has("connect") || has("connection") || has("dns") || has("reset"))
        return true;
    for (const char* code : {"500", "502", "503", "504"}) {
        if (has(std::string(" ") + code) || has(std::string("request failed (") + code + ")")) return true;
    }
    return false;
}

std::optional<std::string> trimmed_env(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string_view s(raw);
    if (!decode_utf8(s)) return std::nullopt;  // not text: unset
    std::string out(text_util::trim_white_space(s));
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (out.empty()) return std::nullopt;
    return out;
}

std::string sync_base() { return trimmed_env("CORVOLIN_SYNC_BASE").value_or(std::string(DEFAULT_SYNC_BASE)); }
std::string login_base() { return trimmed_env("CORVOLIN_LOGIN_BASE").value_or(std::string(DEFAULT_LOGIN_BASE)); }
std::optional<std::string> notes_base() { return trimmed_env("CORVOLIN_NOTES_BASE"); }

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }

bool is_retryable(const Error& error) {
    switch (error.kind) {
        case ErrorKind::no_answer:
        case ErrorKind::timed_out: return true;
        case ErrorKind::http_status:
            return error.status == 500 || error.status == 502 || error.status == 503 || error.status == 504;
        case ErrorKind::not_sent:
        case ErrorKind::signed_out:
        case ErrorKind::unreadable_body: return false;
        case ErrorKind::text_only: break;
    }
    return is_retryable(std::string_view(error.text));
}

}  // namespace config
