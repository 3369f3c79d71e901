// Running applications and microphone clients that tests script: each
// answers whatever list the test set last.
#pragma once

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
    void set(std::vector<std::string> names);
    int reads() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> names_;
    int reads_ = 0;
};

}  // namespace platform::mic_clients
