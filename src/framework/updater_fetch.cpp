// The updater's HTTP client: libcurl, one request at a time, redirects
// followed here so that every address passes check_address.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/diag.hpp"
#include "framework/updater.hpp"

namespace framework::updater {

namespace {

constexpr int kMaxRedirects = 5;

bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct UrlParts {
    std::string scheme, host;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart p) {
        char* v = nullptr;
        std::string out;
        if (curl_url_get(h.get(), p, &v, 0) == CURLUE_OK && v) out = v;
        curl_free(v);
        return out;
    };
    return UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

// The address without query and fragment, for error texts.
std::string shown(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

// One transfer: the handle, its options and the state its callbacks share.
struct Transfer {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h{curl_easy_init(), curl_easy_cleanup};
    char errbuf[CURL_ERROR_SIZE] = {0};
    // Body sink of a 200 answer; other answers' bodies are dropped.
    std::function<bool(CURL*, const char*, std::size_t)> sink;
    bool write_failed = false;

    static std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        long status = 0;
        curl_easy_getinfo(t->h.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status != 200 || !t->sink) return size * n;
        if (!t->sink(t->h.get(), data, size * n)) {
            t->write_failed = true;
            return 0;
        }
        return size * n;
    }

    void setup(const std::string& url, const Deadlines& d, bool package) {
        CURL* e = h.get();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl's built-in trust store path hides SSL_CERT_FILE: pass it on.
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.connect.count()));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>((package ? d.package : d.manifest).count()));
        if (package) {
            // A transfer that stops moving ends after `stall`.
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(d.stall.count() / 1000)));
        }
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 524288L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
};

// Runs GET `url`, following redirects under check_address, until an answer
// that is not a redirect; `sink` receives the body of a 200 answer.
std::expected<void, std::string> get(const std::string& first_url, const Deadlines& d, bool package,
                                     const std::function<bool(CURL*, const char*, std::size_t)>& sink,
                                     const std::function<void(CURL*)>& on_answer = {}) {
    if (!global_init()) return std::unexpected(std::string("the HTTP library failed to start"));
    std::string url = first_url;
    for (int hop = 0;; ++hop) {
        if (auto ok = check_address(url); !ok) return std::unexpected(ok.error());
        Transfer t;
        if (!t.h) return std::unexpected(std::string("the HTTP library failed to start"));
        t.setup(url, d, package);
        t.sink = sink;
        CURLcode rc = curl_easy_perform(t.h.get());
        if (t.write_failed) return std::unexpected(std::string("cannot write the download"));
        if (rc != CURLE_OK) {
            std::string cause = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
            return std::unexpected("request to " + shown(url) + " failed: " + cause);
        }
        long status = 0;
        curl_easy_getinfo(t.h.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char* next = nullptr;
            curl_easy_getinfo(t.h.get(), CURLINFO_REDIRECT_URL, &next);
            if (!next) return std::unexpected("request to " + shown(url) + " failed (" + std::to_string(status) + ")");
            if (hop + 1 > kMaxRedirects) return std::unexpected("too many redirects from " + shown(first_url));
            url = next;
            continue;
        }
        if (status != 200)
            return std::unexpected("request to " + shown(url) + " failed (" + std::to_string(status) + ")");
        if (on_answer) on_answer(t.h.get());
        return {};
    }
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

std::expected<void, std::string> check_address(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return std::unexpected("invalid update address: " + shown(url));
    for (char& c : parts->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (parts->scheme == "https") return {};
    if (parts->scheme == "http") {
        if (is_loopback_host(parts->host)) return {};
        return std::unexpected("refusing plain http to another machine: " + shown(url));
    }
    return std::unexpected("unsupported update address: " + shown(url));
}

std::expected<std::string, std::string> fetch_text(const std::string& url, const Deadlines& deadlines) {
    std::string body;
    auto ok = get(url, deadlines, false, [&](CURL*, const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    });
    if (!ok) return std::unexpected(ok.error());
    return body;
}

std::expected<std::uint64_t, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& file,
                                                        const Deadlines& deadlines, const DownloadEvents& events) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot create " + file.string() + ": " + diag::os_error(errno));
    std::uint64_t received = 0;
    bool started = false;
    auto start = [&](CURL* h) {
        if (started) return;
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (events.started)
            events.started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                       : std::nullopt);
    };
    auto sink = [&](CURL* h, const char* data, std::size_t n) {
        start(h);
        for (std::size_t done = 0; done < n;) {
            ssize_t w = ::write(fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
        received += n;
        if (events.progress) events.progress(n);
        return true;
    };
    // An empty body starts (and ends) when the answer is complete.
    auto ok = get(url, deadlines, true, sink, start);
    if (::close(fd) != 0 && ok) ok = std::unexpected("cannot write the download: " + diag::os_error(errno));
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return std::unexpected(ok.error());
    }
    return received;
}

}  // namespace framework::updater
