// Shared by the MCP client's peer tests: the servers (ours on the SDK and
// server-everything), their request logs, and what /proc says about the
// children and descriptors of this process.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connectors/mcp/client.hpp"
#include "platform/process.hpp"

namespace mcp_fixture {

namespace mcp = connectors::mcp;
using Json = nlohmann::json;

inline const std::string PEERS = std::string(CORVOLIN_SOURCE_DIR) + "/tests/peers/mcp";
inline const std::string OUR_SERVER = PEERS + "/server.mjs";
inline const std::string EVERYTHING = PEERS + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

inline mcp::Options options() { return {"CorvoLin", "0.2.0", "test-server"}; }

// A log file of its own for each server a test starts; removed with it.
class Log {
public:
    Log() {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("corvolin-mcp-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".log");
        std::filesystem::remove(path_);
    }
    ~Log() { std::filesystem::remove(path_); }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    std::string path() const { return path_.string(); }

    std::vector<Json> entries() const {
        std::vector<Json> out;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(Json::parse(line));
        return out;
    }
    // Entries whose `key` is `value`.
    std::vector<Json> with(const std::string& key, const std::string& value) const {
        std::vector<Json> out;
        for (auto& e : entries())
            if (e.contains(key) && e[key] == value) out.push_back(e);
        return out;
    }

private:
    std::filesystem::path path_;
};

inline mcp::StdioServer our_server(const std::string& mode, const Log& log) {
    return {"node", {OUR_SERVER, "--mode", mode, "--log", log.path()}, {}};
}

// The children of this process (zombies included), from /proc.
inline std::set<int> children() {
    std::set<int> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;) out.insert(pid);
    }
    return out;
}

inline std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Waits (real time) until `done` holds; false when `limit` passed first.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The text of a result's content items, joined.
inline std::string text_of(const mcp::ToolResult& r) {
    std::string out;
    for (const auto& c : r.content)
        if (c.text) out += *c.text;
    return out;
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A Node MCP server over streamable HTTP on 127.0.0.1, stopped with the
// object. Its standard output is drained all along.
class HttpPeer {
public:
    // Our server: it prints the port it got.
    HttpPeer(const std::string& mode, const Log& log, const std::vector<std::string>& extra = {})
        : HttpPeer(our_argv(mode, log, extra), {}, 0) {}
    // server-everything on a free port.
    static std::unique_ptr<HttpPeer> everything() {
        int port = free_port();
        return std::unique_ptr<HttpPeer>(
            new HttpPeer({"node", EVERYTHING, "streamableHttp"}, {"PORT=" + std::to_string(port)}, port));
    }
    ~HttpPeer() {
        platform::process::signal(child_, SIGTERM);
        // The drain ends at the end of the child's output, before the pipe closes.
        if (drain_.joinable()) drain_.join();
        platform::process::wait(child_);
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

private:
    static std::vector<std::string> our_argv(const std::string& mode, const Log& log,
                                             const std::vector<std::string>& extra) {
        std::vector<std::string> argv{"node", OUR_SERVER, "--http", "--mode", mode, "--log", log.path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    HttpPeer(const std::vector<std::string>& argv, const std::vector<std::string>& env, int port) : port_(port) {
        auto started = platform::process::start(argv, false, env);
        if (!started) throw std::runtime_error(started.error());
        child_ = *started;
        int fd = child_.out_fd;
        if (port_ == 0) {
            std::string line;
            char c = 0;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 20000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
            port_ = std::atoi(line.c_str());
        }
        drain_ = std::thread([fd] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {}
        });
        if (port_ <= 0 || !eventually([&] { return accepts(port_); }))
            throw std::runtime_error("the peer did not start");
    }

    platform::process::Child child_;
    std::thread drain_;
    int port_ = 0;
};

}  // namespace mcp_fixture
