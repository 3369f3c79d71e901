#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "key_source.hpp"

namespace tap {
namespace {

class ScriptedSource : public KeySource {
public:
    ScriptedSource(const std::string& path, const std::function<void(const std::string&)>& note) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            note("cannot open key script " + path + ": " + std::strerror(errno));
            ended_ = true;
            return;
        }
        // The first instruction decides the trust at start; read it now.
        while (!ended_ && lines_.empty()) fill(true);
        if (!lines_.empty() && lines_.front() == "untrusted") {
            trusted_ = false;
            lines_.pop_front();
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~ScriptedSource() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // The grant is read by pump, while the program waits.
    bool trusted() override { return trusted_; }
    bool install(const std::vector<std::string>&) override {
        installed_ = true;
        return true;
    }
    void remove() override { installed_ = false; }
    int fd() const override { return ((installed_ || !trusted_) && (!ended_ || !lines_.empty())) ? fd_ : -1; }

    bool pump(const std::function<void(const KeyEvent&)>& on_key) override {
        fill(false);
        take_lines(&on_key);
        return !(ended_ && lines_.empty() && installed_);
    }

private:
    // Reads what is there (blocking: until one chunk or the end).
    void fill(bool blocking) {
        if (ended_) return;
        char buf[4096];
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR) && !blocking) return;
        if (got <= 0) {
            ended_ = true;
            if (!partial_.empty()) push(std::exchange(partial_, {}));
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] == '\n')
                push(std::exchange(partial_, {}));
            else
                partial_ += buf[i];
        }
    }
    void push(std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.front() == '#') return;
        lines_.push_back(std::move(line));
    }
    // Works through the lines read so far: before trust only up to the grant
    // (keys pressed meanwhile are not seen), afterwards every event.
    void take_lines(const std::function<void(const KeyEvent&)>* on_key) {
        while (!lines_.empty()) {
            if (!trusted_) {
                if (lines_.front() == "grant") trusted_ = true;
                lines_.pop_front();
                if (trusted_ && !installed_) return;
                continue;
            }
            if (!installed_ || !on_key) return;
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            auto space = line.find(' ');
            std::string verb = line.substr(0, space);
            std::string keysym = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (verb == "press")
                (*on_key)({keysym, true, false});
            else if (verb == "release")
                (*on_key)({keysym, false, false});
            else if (verb == "repeat")
                (*on_key)({keysym, true, true});
        }
    }

    int fd_ = -1;
    bool ended_ = false;
    bool trusted_ = true;
    bool installed_ = false;
    std::string partial_;
    std::deque<std::string> lines_;
};

}  // namespace

std::unique_ptr<KeySource> scripted_source(const std::string& path,
                                           const std::function<void(const std::string&)>& note) {
    return std::make_unique<ScriptedSource>(path, note);
}

}  // namespace tap
