// One running copy of the application per data directory. Launching the
// program again while it runs is how a Linux user "re-opens" it: the new
// launch hands a re-open request to the running copy and ends.
//
// The running copy holds an abstract Unix socket whose name is derived from
// its data directory (so copies with different homes, such as parallel test
// runs, never meet). Only connections from the same user are answered.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace framework::instance {

enum class Role {
    Primary,     // this launch runs the application and answers later launches
    HandedOver,  // a running copy took the re-open request: end this launch
    NoAnswer,    // a running copy holds the name but did not answer in time
    Alone,       // the name could not be claimed (held by another user, or no
                 // socket): run without answering later launches
};

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Role role() const { return role_; }
    // Why the role is NoAnswer or Alone; empty otherwise.
    const std::string& detail() const { return detail_; }

    // Primary only: answers later launches on a thread of its own, calling
    // `on_reopen` (from that thread) for each re-open request. Later calls
    // do nothing.
    void serve(std::function<void()> on_reopen);

private:
    friend std::unique_ptr<Instance> claim(const std::filesystem::path& data_dir);
    Instance() = default;
    Role role_ = Role::Alone;
    std::string detail_;
    int fd_ = -1;    // the listening socket (Primary)
    int wake_ = -1;  // eventfd written once to end the serving thread
    std::thread server_;
};

// The socket name for a data directory ("com.corvolin.app-" and 16 hex digits).
std::string socket_name(const std::filesystem::path& data_dir);

// Claims the data directory for this launch or hands over to its running copy.
std::unique_ptr<Instance> claim(const std::filesystem::path& data_dir);

}  // namespace framework::instance
