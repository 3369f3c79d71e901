// A server as a child process: one JSON-RPC message per line on its standard
// input and output; its standard error always drained and forwarded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "base/diag.hpp"
#include "connectors/mcp/transport.hpp"
#include "platform/process.hpp"

namespace connectors::mcp {

namespace {

namespace rt = runtime;
namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// After standard input is closed, the server has this long to end by itself;
// then as long again after SIGTERM before SIGKILL.
constexpr auto STDIN_GRACE = std::chrono::seconds(2);
constexpr auto TERM_GRACE = std::chrono::seconds(2);
// How long a server that closed its output may take to end, so that its exit
// status can be told.
constexpr auto EXIT_WAIT = std::chrono::seconds(1);
constexpr auto EXIT_POLL = std::chrono::milliseconds(5);

enum class Wrote { all, would_block, broken };

// Writes to the child's standard input what the pipe takes now, taking it off
// the front of `rest`; `broken` once the child no longer reads.
Wrote write_now(int fd, std::string_view& rest) {
    while (!rest.empty()) {
        ssize_t n = platform::process::write_to_pipe(fd, rest);
        if (n > 0)
            rest.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            return Wrote::would_block;
        else
            return Wrote::broken;
    }
    return Wrote::all;
}

class StdioTransport : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    StdioTransport(rt::Runtime& runtime, platform::process::Piped child, std::string tag, std::weak_ptr<Inbox> inbox)
        : runtime_(runtime),
          strand_(runtime.strand()),
          wake_(std::make_shared<rt::Signal>(strand_)),
          in_(strand_, child.in_fd),
          out_(strand_, child.out_fd),
          err_(strand_, child.err_fd),
          in_fd_(child.in_fd),
          pid_(child.pid),
          tag_(std::move(tag)),
          inbox_(std::move(inbox)) {
        ::fcntl(child.in_fd, F_SETFL, ::fcntl(child.in_fd, F_GETFL) | O_NONBLOCK);
        auto [sender, receiver] = rt::make_channel<std::string>(wake_);
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }

    void begin() {
        auto self = shared_from_this();
        runtime_.spawn(strand_, write_loop(self));
        runtime_.spawn(strand_, read_loop(self));
        runtime_.spawn(strand_, drain_stderr(self));
    }

    // Written at once on the caller's thread while nothing waits in the
    // queue: a message then costs no hop to the runtime's writer. What the
    // pipe does not take now goes to the writer, and so does every message
    // after it until the writer has caught up, which keeps the order.
    void send(std::string message, std::optional<std::int64_t>, clk::MonoTime) override {
        message.push_back('\n');
        std::lock_guard lock(mutex_);
        if (!sender_) return;
        std::string_view rest = message;
        // The child no longer reads when broken; the reader reports its end.
        if (queued_ == 0 && !broken_.load() && write_now(in_fd_, rest) == Wrote::broken) broken_.store(true);
        if (rest.empty() || broken_.load()) return;
        ++queued_;
        sender_->send(std::string(rest));
    }

    void close() override {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }

private:
    void tell_closed(std::string reason) {
        if (auto inbox = inbox_.lock()) inbox->closed(std::move(reason));
    }

    // Looks whether the child has ended (on the strand); reaps it then.
    bool check_exit() {
        if (reaped_) return true;
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == 0) return false;
        reaped_ = true;
        if (got < 0)
            exit_text_ = "the server ended";
        else if (WIFEXITED(status))
            exit_text_ = "the server exited with status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exit_text_ = "the server was ended by signal " + std::to_string(WTERMSIG(status));
        return true;
    }

    // Waits until the child has ended or `deadline` (program clock) passed.
    static rt::Task<bool> wait_exit(std::shared_ptr<StdioTransport> self, clk::MonoTime deadline) {
        auto ex = co_await asio::this_coro::executor;
        for (;;) {
            if (self->check_exit()) co_return true;
            if (clk::now() >= deadline) co_return false;
            auto at = std::min(rt::wake_time(deadline), std::chrono::steady_clock::now() + EXIT_POLL);
            asio::steady_timer timer(ex, at);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // Writes the queued messages; when the client lets go, closes the child's
    // standard input and ends the child.
    static rt::Task<void> write_loop(std::shared_ptr<StdioTransport> self) {
        for (;;) {
            auto message = co_await self->receiver_->recv();
            if (!message) break;
            std::string_view rest = *message;
            while (!self->broken_.load()) {
                const Wrote wrote = write_now(self->in_.native_handle(), rest);
                if (wrote == Wrote::all) break;
                if (wrote == Wrote::broken) {
                    // The child no longer reads; the reader reports its end.
                    self->broken_.store(true);
                    break;
                }
                boost::system::error_code ec;
                co_await self->in_.async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) self->broken_.store(true);
            }
            std::lock_guard lock(self->mutex_);
            --self->queued_;
        }
        self->receiver_.reset();
        boost::system::error_code ec;
        self->in_.close(ec);
        bool ended = co_await wait_exit(self, clk::now() + STDIN_GRACE);
        if (!ended) {
            platform::process::signal_group(self->pid_, SIGTERM);
            ended = co_await wait_exit(self, clk::now() + TERM_GRACE);
        }
        if (!ended) {
            platform::process::signal_group(self->pid_, SIGKILL);
            co_await wait_exit(self, clk::MonoTime::max());
        }
        self->out_.close(ec);
        self->err_.close(ec);
        self->tell_closed("the conversation was closed");
    }

    static rt::Task<void> read_loop(std::shared_ptr<StdioTransport> self) {
        std::string buffer;
        std::array<char, 65536> chunk;
        std::string failure;
        for (;;) {
            boost::system::error_code ec;
            std::size_t n =
                co_await self->out_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            std::size_t scanned = buffer.size();
            buffer.append(chunk.data(), n);
            std::size_t start = 0;
            for (auto nl = buffer.find('\n', scanned); nl != std::string::npos; nl = buffer.find('\n', start)) {
                std::string_view line(buffer.data() + start, nl - start);
                start = nl + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
                if (line.size() > MAX_MESSAGE_BYTES) {
                    failure = "the server sent a line longer than " + std::to_string(MAX_MESSAGE_BYTES) + " bytes";
                    break;
                }
                if (auto inbox = self->inbox_.lock()) inbox->deliver(line);
            }
            if (!failure.empty()) break;
            buffer.erase(0, start);
            if (buffer.size() > MAX_MESSAGE_BYTES) {
                failure = "the server sent a line longer than " + std::to_string(MAX_MESSAGE_BYTES) + " bytes";
                break;
            }
        }
        if (!failure.empty()) {
            diag::err("[connectors] " + self->tag_ + ": " + failure);
            self->tell_closed(failure);
            self->close();
            co_return;
        }
        // The output ended: the child has ended or is about to.
        bool ended = co_await wait_exit(self, clk::now() + EXIT_WAIT);
        self->tell_closed(ended && !self->exit_text_.empty() ? self->exit_text_ : "the server closed its output");
    }

    static rt::Task<void> drain_stderr(std::shared_ptr<StdioTransport> self) {
        std::string line;
        bool cut = false;
        std::array<char, 65536> chunk;
        auto forward = [&] {
            diag::err("[connectors] " + self->tag_ + ": " + line);
            line.clear();
        };
        for (;;) {
            boost::system::error_code ec;
            std::size_t n =
                co_await self->err_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            for (std::size_t i = 0; i < n; ++i) {
                char c = chunk[i];
                if (c == '\n') {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!cut || !line.empty()) forward();
                    cut = false;
                } else if (line.size() < MAX_STDERR_LINE && !cut) {
                    line.push_back(c);
                } else if (!cut) {
                    // The rest of an overlong line is dropped.
                    forward();
                    cut = true;
                }
            }
        }
        if (!line.empty()) forward();
    }

    rt::Runtime& runtime_;
    rt::Strand strand_;
    std::shared_ptr<rt::Signal> wake_;
    Descriptor in_, out_, err_;
    int in_fd_;  // in_'s descriptor, written by send() under mutex_ while open
    int pid_;
    std::string tag_;
    std::weak_ptr<Inbox> inbox_;

    std::mutex mutex_;
    std::optional<rt::Sender<std::string>> sender_;      // under mutex_
    std::optional<rt::Receiver<std::string>> receiver_;  // the writer's
    std::size_t queued_ = 0;                             // under mutex_: sent to the writer, not yet written
    std::atomic<bool> broken_{false};                    // the child stopped reading

    // On the strand only.
    bool reaped_ = false;
    std::string exit_text_;
};

}  // namespace

std::expected<std::shared_ptr<Transport>, std::string> start_stdio(runtime::Runtime& rt, const StdioServer& server,
                                                                   std::string tag, std::weak_ptr<Inbox> inbox) {
    std::vector<std::string> environment = base_environment();
    for (const auto& [name, value] : server.env) {
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name + "="); });
        environment.push_back(name + "=" + value);
    }
    std::vector<std::string> argv{server.command};
    argv.insert(argv.end(), server.args.begin(), server.args.end());
    auto child = platform::process::start_piped(argv, environment);
    if (!child) return std::unexpected(child.error());
    auto transport = std::make_shared<StdioTransport>(rt, *child, std::move(tag), std::move(inbox));
    transport->begin();
    return transport;
}

}  // namespace connectors::mcp
