// Reading other applications from a process that hosts GTK's accessibility
// bridge, through the reader program (helpers/ax-reader).
//
// libatspi keeps one connection to the accessibility bus per process, and
// GTK's bridge serves this process's own windows on that same connection: a
// blocking call from a worker thread dispatches the bridge's incoming
// requests on that thread, outside the toolkit's main thread. Such a process
// therefore leaves libatspi alone and asks a reader program of its own,
// which has no bridge, over a pipe: one JSON line per request, one per reply.
//
// The reader holds the elements it handed out under numbers; an element here
// is such a number, released when the last reference to it goes. The reader
// is started on first use and kept; a reply that does not come within the
// deadline, or a reader that ended, stops it and the next request starts a
// new one (a second later at the earliest), whose numbers the old elements no
// longer match: they then read as absent.
#include <nlohmann/json.hpp>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "platform/ax.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace platform::ax {

// The AT-SPI backend itself (platform/linux/ax_atspi.cpp).
Ax& atspi_backend();

namespace {

using nlohmann::json;

// A reply the reader does not give within this is taken for a hung reader
// (libatspi gives up on an unresponsive application well before, and the
// session bus hands out the accessibility bus address within 3 s).
constexpr std::chrono::milliseconds REPLY_DEADLINE{5000};
// The shortest time between a reader stopped and the next started.
constexpr std::chrono::milliseconds RESTART_AFTER{1000};

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- The wire form of attribute values.

json encode(const Value& v, const std::function<json(const ElementRef&)>& element) {
    return std::visit(
        [&](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return {{"s", x}};
            if constexpr (std::is_same_v<T, bool>) return {{"b", x}};
            if constexpr (std::is_same_v<T, double>) return {{"n", x}};
            if constexpr (std::is_same_v<T, Range>) return {{"r", {x.location, x.length}}};
            if constexpr (std::is_same_v<T, Point>) return {{"p", {x.x, x.y}}};
            if constexpr (std::is_same_v<T, Size>) return {{"z", {x.width, x.height}}};
            if constexpr (std::is_same_v<T, ElementRef>) return {{"e", element(x)}};
            if constexpr (std::is_same_v<T, std::vector<ElementRef>>) {
                json list = json::array();
                for (const auto& e : x) list.push_back(element(e));
                return {{"l", std::move(list)}};
            }
            if constexpr (std::is_same_v<T, std::vector<std::string>>) return {{"t", x}};
        },
        v);
}

// None when the value is malformed.
std::optional<Value> decode(const json& j, const std::function<ElementRef(const json&)>& element) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    // Through the object's own iterator: a binding to `*j.items().begin()`
    // would refer to a proxy that ends with the statement.
    const auto only = j.begin();
    const std::string& tag = only.key();
    const json& v = only.value();
    auto pair = [&v]() -> std::optional<std::pair<double, double>> {
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
        return std::pair{v[0].get<double>(), v[1].get<double>()};
    };
    if (tag == "s" && v.is_string()) return Value{v.get<std::string>()};
    if (tag == "b" && v.is_boolean()) return Value{v.get<bool>()};
    if (tag == "n" && v.is_number()) return Value{v.get<double>()};
    if (tag == "r" && pair()) {
        if (!v[0].is_number_integer() || !v[1].is_number_integer()) return std::nullopt;
        return Value{Range{v[0].get<std::int64_t>(), v[1].get<std::int64_t>()}};
    }
    if (tag == "p" && pair()) return Value{Point{pair()->first, pair()->second}};
    if (tag == "z" && pair()) return Value{Size{pair()->first, pair()->second}};
    if (tag == "e") return Value{element(v)};
    if (tag == "l" && v.is_array()) {
        std::vector<ElementRef> out;
        for (const auto& h : v)
            if (auto e = element(h)) out.push_back(std::move(e));
        return Value{std::move(out)};
    }
    if (tag == "t" && v.is_array()) {
        std::vector<std::string> out;
        for (const auto& s : v)
            if (s.is_string()) out.push_back(s.get<std::string>());
        return Value{std::move(out)};
    }
    return std::nullopt;
}

// ---- The asking side.

class Channel {
public:
    static Channel& instance() {
        static Channel* c = new Channel();  // lives for the whole process
        return *c;
    }

    void set_program(std::filesystem::path program) {
        std::lock_guard lock(mutex_);
        program_ = std::move(program);
    }

    bool configured() {
        std::lock_guard lock(mutex_);
        return !program_.empty();
    }

    // The reply to `request` and the reader generation that gave it; none
    // when no reader could be asked or it did not answer in time.
    std::optional<std::pair<json, std::uint64_t>> call(const json& request) {
        std::lock_guard lock(mutex_);
        if (!running() && !start()) return std::nullopt;
        flush_releases();
        if (!send(request)) return stop("the reader is gone"), std::nullopt;
        auto line = process::read_line(child_->out_fd, buffer_, REPLY_DEADLINE);
        if (!line) return stop("the reader did not answer in time"), std::nullopt;
        json reply = json::parse(*line, nullptr, false);
        if (!reply.is_object()) return stop("the reader's reply is not an object"), std::nullopt;
        return std::pair{std::move(reply), generation_};
    }

    // Hands a number back to the reader with the next request; numbers of an
    // earlier reader are forgotten.
    void release(std::uint64_t generation, std::int64_t handle) {
        std::lock_guard lock(releases_mutex_);
        if (generation == generation_seen_.load()) releases_.push_back(handle);
    }

    // Whether `generation` is the running reader's.
    bool current(std::uint64_t generation) const { return generation == generation_seen_.load(); }

private:
    bool running() const { return child_.has_value(); }

    bool start() {
        if (program_.empty()) return false;
        if (restart_at_ && clk::now() < *restart_at_) return false;
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
        auto started = process::start_piped({program_.string()}, env);
        if (!started) {
            diag::err("[ax] " + started.error());
            restart_at_ = clk::now() + RESTART_AFTER;
            return false;
        }
        // The reader's own messages are not wanted; it ignores the closed pipe.
        ::close(started->err_fd);
        started->err_fd = -1;
        child_ = *started;
        buffer_.clear();
        ++generation_;
        generation_seen_.store(generation_);
        {
            std::lock_guard lock(releases_mutex_);
            releases_.clear();
        }
        return true;
    }

    void stop(const std::string& why) {
        if (!child_) return;
        diag::err("[ax] " + why + "; it is stopped");
        process::signal_group(child_->pid, SIGKILL);
        ::close(child_->in_fd);
        ::close(child_->out_fd);
        int sig = 0;
        process::reap(child_->pid, &sig);
        child_.reset();
        generation_seen_.store(0);
        restart_at_ = clk::now() + RESTART_AFTER;
    }

    bool send(const json& request) {
        const std::string line = dump(request) + "\n";
        std::string_view rest(line);
        while (!rest.empty()) {
            const long n = process::write_to_pipe(child_->in_fd, rest);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void flush_releases() {
        std::vector<std::int64_t> handles;
        {
            std::lock_guard lock(releases_mutex_);
            handles.swap(releases_);
        }
        if (!handles.empty()) send(json{{"op", "drop"}, {"h", handles}});
    }

    std::mutex mutex_;  // one exchange at a time
    std::filesystem::path program_;
    std::optional<process::Piped> child_;
    std::string buffer_;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> generation_seen_{0};  // 0 while no reader runs
    std::optional<clk::MonoTime> restart_at_;
    std::mutex releases_mutex_;
    std::vector<std::int64_t> releases_;
};

ElementRef remote(std::uint64_t generation, const json& handle);

class RemoteElement final : public Element {
public:
    RemoteElement(std::uint64_t generation, std::int64_t handle) : generation_(generation), handle_(handle) {}
    ~RemoteElement() override { Channel::instance().release(generation_, handle_); }

    std::optional<Value> attr(std::string_view name) override {
        auto reply = ask({{"op", "attr"}, {"h", handle_}, {"name", std::string(name)}});
        if (!reply || !reply->first.contains("v")) return std::nullopt;
        const std::uint64_t generation = reply->second;
        return decode(reply->first["v"], [generation](const json& h) { return remote(generation, h); });
    }

    bool set_attr(std::string_view name, bool value) override {
        auto reply = ask({{"op", "set"}, {"h", handle_}, {"name", std::string(name)}, {"value", value}});
        return reply && reply->first.value("ok", false);
    }

private:
    std::optional<std::pair<json, std::uint64_t>> ask(const json& request) {
        if (!Channel::instance().current(generation_)) return std::nullopt;
        auto reply = Channel::instance().call(request);
        // A reader started in between knows nothing of this element.
        if (!reply || reply->second != generation_) return std::nullopt;
        return reply;
    }

    std::uint64_t generation_;
    std::int64_t handle_;
};

ElementRef remote(std::uint64_t generation, const json& handle) {
    if (!handle.is_number_integer()) return nullptr;
    return std::make_shared<RemoteElement>(generation, handle.get<std::int64_t>());
}

// ---- The reading side.

class Server {
public:
    json handle(const json& request) {
        const std::string op = request.value("op", "");
        if (op == "app") {
            const int pid = request.value("pid", 0);
            ElementRef app = pid > 0 ? atspi_backend().application(pid) : nullptr;
            return {{"h", keep(app)}};
        }
        const ElementRef* e = find(request.value("h", std::int64_t{0}));
        const std::string name = request.value("name", "");
        if (op == "attr") {
            if (!e) return json::object();
            auto v = (*e)->attr(name);
            if (!v) return json::object();
            return {{"v", encode(*v, [this](const ElementRef& x) { return keep(x); })}};
        }
        if (op == "set") return {{"ok", e && (*e)->set_attr(name, request.value("value", false))}};
        return json::object();
    }

    void drop(const json& handles) {
        if (!handles.is_array()) return;
        for (const auto& h : handles)
            if (h.is_number_integer()) elements_.erase(h.get<std::int64_t>());
    }

private:
    json keep(const ElementRef& e) {
        if (!e) return nullptr;
        const std::int64_t h = ++last_;
        elements_.emplace(h, e);
        return h;
    }

    const ElementRef* find(std::int64_t h) const {
        auto it = elements_.find(h);
        return it == elements_.end() ? nullptr : &it->second;
    }

    std::map<std::int64_t, ElementRef> elements_;
    std::int64_t last_ = 0;
};

}  // namespace

void use_reader(std::filesystem::path program) { Channel::instance().set_program(std::move(program)); }

// The application element of `pid` through the reader; none without a
// reader or when it has none.
ElementRef reader_application(int pid) {
    Channel& channel = Channel::instance();
    if (!channel.configured()) return nullptr;
    auto reply = channel.call({{"op", "app"}, {"pid", pid}});
    if (!reply) return nullptr;
    return remote(reply->second, reply->first.value("h", json()));
}

int serve_reader(int in_fd, int out_fd) {
    // Ends with the program that asks, even when it could not close the pipe.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_IGN);
    Server server;
    std::string buffer;
    for (;;) {
        auto line = process::read_line(in_fd, buffer, std::chrono::milliseconds(-1));
        if (!line) return 0;
        const json request = json::parse(*line, nullptr, false);
        if (!request.is_object()) return 1;
        if (request.value("op", "") == "drop") {
            server.drop(request["h"]);
            continue;
        }
        const std::string reply = dump(server.handle(request)) + "\n";
        std::string_view rest(reply);
        while (!rest.empty()) {
            const ssize_t n = ::write(out_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

}  // namespace platform::ax
