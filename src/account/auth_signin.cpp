#include "account/auth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/clk.hpp"
#include "store/config.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "platform/process.hpp"
#include "account/signin_hook.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "store/store.hpp"
#include "account/record_sync.hpp"
#include "account/teams.hpp"
#include "base/text_util.hpp"
#include "framework/lifeline.hpp"

extern char** environ;

namespace auth {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(120);
constexpr std::size_t MAX_REQUEST = 16384;
constexpr int READ_TIMEOUT_S = 5;

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

// Ends a connection after its answer: our side is shut first and what the
// browser still sends is read away, so the answer is not lost to a reset.
void finish_connection(int fd) {
    ::shutdown(fd, SHUT_WR);
    timeval tv{0, 200 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::array<char, 4096> sink{};
    for (int rounds = 0; rounds < 256; ++rounds) {
        ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) break;
    }
    ::close(fd);
}

// Reads what the browser sent in one read (at most 16 KiB, 5 s).
std::string read_request(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{READ_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf(MAX_REQUEST, '\0');
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text_util::lossy_utf8(buf);
}

std::string page(std::string_view width, std::string_view emoji, std::string_view heading, std::string_view paragraph,
                 std::string_view script) {
    std::string out;
    out += "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>CorvoLin</title><style>";
    out += ":root{color-scheme:light dark}";
    out +=
        "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;display:grid;"
        "place-items:center;min-height:100vh;margin:0}";
    out += ".c{text-align:center;padding:2rem;max-width:";
    out += width;
    out += "}.e{font-size:2.5rem}h1{font-size:1.25rem;margin:.5rem 0}p{opacity:.7;line-height:1.5}";
    out += "</style></head><body><div class=\"c\"><div class=\"e\">";
    out += emoji;
    out += "</div><h1>";
    out += heading;
    out += "</h1><p>";
    out += paragraph;
    out += "</p></div>";
    out += script;
    out += "</body></html>";
    return out;
}

framework::OrderedJson failure_payload(std::string_view reason, std::string_view message) {
    framework::OrderedJson payload = framework::OrderedJson::object();
    payload["reason"] = std::string(reason);
    payload["message"] = std::string(message);
    return payload;
}

// Finishes an attempt with the callback's connection still open.
void complete(framework::App& app, int conn, const std::map<std::string, std::string>& query) {
    const std::string& token = query.at("token");
    if (is_expired(token)) {
        app.emit("auth:signin-failed", failure_payload("expired", SIGNIN_EXPIRED_MESSAGE));
        bring_app_forward(app);
        respond(conn, "200 OK", expired_page());
        finish_connection(conn);
        return;
    }
    nlohmann::json user = nullptr;
    if (auto it = query.find("user"); it != query.end()) {
        if (auto parsed = json_util::parse_strict(it->second)) user = std::move(*parsed);
    }
    StoredAuth session;
    session.token = token;
    session.user = user;
    bool had_session = load(app).has_value();
    if (auto saved = save(app, session); !saved) {
        // Telling the user "signed in" now would be false: the next call
        // would find no session. Nothing half-saved may stay behind either
        // (an earlier user's record with this token).
        diag::err("[auth] couldn't save the session: " + saved.error());
        (void)clear(app);
        if (had_session) identity::emit_changed(app);
        app.emit("auth:signin-failed", failure_payload("storage", SIGNIN_STORAGE_MESSAGE));
        bring_app_forward(app);
        respond(conn, "200 OK", storage_failed_page());
        finish_connection(conn);
        return;
    }
    app.emit("auth:signed-in", nlohmann::json{{"user", user}});
    identity::emit_changed(app);
    bring_app_forward(app);
    respond(conn, "200 OK", signed_in_page());
    lifeline::start(app, "after-signin",
                    [](const std::shared_ptr<lifeline::Lifeline>& line) { line->with(after_signin); });
    finish_connection(conn);
}

// Starts the opener with the address and waits for it to exit.
std::expected<void, std::string> run_opener(const std::string& url) {
    auto done = platform::process::run({platform::process::opener_program(), url});
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

bool system_random(std::span<unsigned char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == out.size()) return true;
    // Kernels without getrandom(2) still have the device.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == out.size();
}

std::expected<std::string, std::string> make_state(const RandomFill& fill) {
    std::array<unsigned char, 16> bytes{};
    if (!fill || !fill(bytes))
        return std::unexpected(std::string("couldn't make a sign-in state: no system randomness"));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0x0F]);
    }
    return out;
}

std::string signin_url(std::string_view base, unsigned port, std::string_view state,
                       const std::optional<std::string>& method, const std::optional<std::string>& mode) {
    std::string out(base);
    out += "?src=app&port=" + std::to_string(port);
    out += "&state=";
    out += state;
    out += "&method=";
    out += (method && *method == "email") ? "email" : "google";
    out += "&mode=";
    out += (mode && *mode == "login") ? "login" : "signup";
    return out;
}

std::expected<void, std::string> start_google_signin(framework::App& app, const std::optional<std::string>& method,
                                                     const std::optional<std::string>& mode) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("couldn't open loopback: " + diag::os_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        int e = errno;
        close_fd(fd);
        return std::unexpected("couldn't open loopback: " + diag::os_error(e));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int e = errno;
        close_fd(fd);
        return std::unexpected(diag::os_error(e));
    }
    unsigned port = ntohs(addr.sin_port);
    auto state = make_state();
    if (!state) {
        close_fd(fd);
        return std::unexpected(state.error());
    }
    lifeline::start(app, "signin",
                    [s = *state, fd](const std::shared_ptr<lifeline::Lifeline>& line) { await_signin(line, s, fd); });
    std::string url = signin_url(config::login_base(), port, *state, method, mode);
    return run_opener(url);
}

void await_signin(const std::shared_ptr<lifeline::Lifeline>& line, std::string state, int listener) {
    int flags = ::fcntl(listener, F_GETFL);
    if (flags >= 0) ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    const clk::MonoTime deadline = clk::now() + SIGNIN_DEADLINE;
    while (clk::now() < deadline) {
        int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                clk::sleep_for(POLL_INTERVAL);
                continue;
            }
            // A connection the browser gave up on before we took it.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        std::string text = read_request(conn);
        std::map<std::string, std::string> query;
        if (auto target = request_target(text)) {
            auto q = target->find('?');
            if (q != std::string::npos) query = parse_query(std::string_view(*target).substr(q + 1));
        }
        auto st = query.find("state");
        auto tok = query.find("token");
        if (st != query.end() && st->second == state && tok != query.end() && !tok->second.empty()) {
            if (!line->with([&](framework::App& app) { complete(app, conn, query); })) finish_connection(conn);
            break;
        }
        respond(conn, "204 No Content", "");
        finish_connection(conn);
    }
    close_fd(listener);
}

void after_signin(framework::App& app) {
    identity::adopt_and_repair(app);
    teams::resolve_current_org(app);
    record_sync::kick(app);
    SIGNED_IN(app);
}

std::optional<std::string> request_target(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    int piece = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t b = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (++piece == 2) return std::string(line.substr(b, i - b));
    }
    return std::nullopt;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view piece =
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        if (!key.empty()) out[percent_decode(key)] = percent_decode(value);
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    return text_util::lossy_utf8(text_util::percent_decode(text, true));
}

void respond(int connection, std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    std::size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void bring_app_forward(framework::App& app) {
    app.run_on_main([&app] {
        if (framework::Window* w = app.window("main")) {
            w->show();
            w->unminimize();
            w->set_focus();
        }
    });
}

std::string signed_in_page() {
    return page("22rem", "\xF0\x9F\x8E\x99\xEF\xB8\x8F", "You're signed in",
                "You can close this tab and return to CorvoLin.",
                "<script>setTimeout(function(){window.close()},1200)</script>");
}

std::string expired_page() {
    return page("24rem", "\xE2\x8F\xB3", "That sign-in link had expired",
                "Return to CorvoLin and click <b>Sign in</b> again \xE2\x80\x94 it only takes a moment.", "");
}

std::string storage_failed_page() {
    return page("24rem", "\xE2\x9A\xA0\xEF\xB8\x8F", "Sign-in couldn't be completed",
                "CorvoLin couldn't save your session on this computer. Return to CorvoLin and click "
                "<b>Sign in</b> again.",
                "");
}

}  // namespace auth
