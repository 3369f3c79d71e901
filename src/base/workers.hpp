// Detached worker threads that tests can wait for. Long work (one take, one
// sync run, one analysis) runs on a thread of its own that nobody joins; the
// registry only counts them, so a test can wait until every one has ended
// instead of sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace workers {

// Starts `fn` on a new detached thread named `name` (the first 15 bytes are
// the system thread name). An exception escaping `fn` ends the thread with
// one "[worker] ..." line on standard error.
void spawn(std::string name, std::function<void()> fn);

// Blocks until no spawned worker is running (workers spawned meanwhile are
// waited for too).
void wait_all();
// The same, giving up after `timeout` of real time; true when all ended.
bool wait_all_for(std::chrono::milliseconds timeout);

// Workers running right now.
std::size_t running();

}  // namespace workers
