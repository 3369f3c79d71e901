#include "base/workers.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "base/diag.hpp"

namespace workers {
namespace {

std::mutex mutex;
std::condition_variable idle;
std::size_t count = 0;

void finished() {
    std::lock_guard lock(mutex);
    if (--count == 0) idle.notify_all();
}

}  // namespace

void spawn(std::string name, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex);
        ++count;
    }
    try {
        std::thread t([name, fn = std::move(fn)]() mutable {
            std::string short_name = name.substr(0, 15);
            pthread_setname_np(pthread_self(), short_name.c_str());
            try {
                fn();
            } catch (const std::exception& e) {
                diag::err("[worker] thread '" + name + "' ended with an error: " + e.what());
            } catch (...) {
                diag::err("[worker] thread '" + name + "' ended with an error");
            }
            fn = nullptr;  // release captures before the count drops
            finished();
        });
        t.detach();
    } catch (...) {
        finished();
        throw;
    }
}

void wait_all() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [] { return count == 0; });
}

bool wait_all_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout, [] { return count == 0; });
}

std::size_t running() {
    std::lock_guard lock(mutex);
    return count;
}

}  // namespace workers
