// Running applications and microphone clients that tests script: each
// answers whatever list the test set last.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mic_clients.hpp"
#include "platform/running_apps.hpp"

namespace platform::apps {

class FakeRunningApps final : public RunningApps {
public:
    std::vector<RunningApp> list() override;
    void set(std::vector<RunningApp> apps);
    int reads() const;

private:
    mutable std::mutex mu_;
    std::vector<RunningApp> apps_;
    int reads_ = 0;
};

}  // namespace platform::apps

namespace platform::mic_clients {

class FakeMicClients final : public MicClients {
public:
    std::vector<std::string> holding() override;
    // Unavailable unless `report_changes` is on; then it blocks until the
    // next `set` after the last `holding`, or the interrupt.
    Wait wait_for_change(clk::Interrupt& interrupt) override;
    void set(std::vector<std::string> names);
    void report_changes(bool on);
    int reads() const;
    // Threads blocked in wait_for_change right now.
    int waiting() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
    int reads_ = 0;
    bool report_ = false;
    bool changed_ = false;
    int waiting_ = 0;
};

}  // namespace platform::mic_clients
