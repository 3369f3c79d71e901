// A safe way for a detached thread to reach the application. Threads that
// sleep between their steps (watchers, delayed passes) may wake after the
// application has gone; they hold a Lifeline instead of the bare handle and
// act only while it is alive. The application ends every lifeline when its
// managed state is torn down, which happens before its main-thread queue is.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clk.hpp"

namespace framework {
class App;
}

namespace lifeline {

class Lifeline {
public:
    explicit Lifeline(framework::App& app) : app_(&app) {}
    // Posts `fn` to the main thread while the application lives; false when
    // it has gone (nothing is posted then). Closures are dropped, unrun, once
    // the event loop has ended.
    bool post(std::function<void(framework::App&)> fn);
    bool alive() const;
    // Runs `fn` on the calling thread while the application lives, keeping it
    // alive until `fn` returns; false when it has gone (nothing is run).
    // Threads run their `with` at the same time (and may nest them); only
    // the end of the lifeline waits for every running one.
    bool with(const std::function<void(framework::App&)>& fn);
    // An interrupt that fires when the application goes, for a thread that
    // sleeps with `clk::sleep_for(d, interrupt)` between its steps (already
    // fired when it has gone). One per sleeping thread.
    std::shared_ptr<clk::Interrupt> interrupt();
    // Called once, when the application's state is torn down.
    void end();

private:
    // Held shared by every running `with`, exclusively by `end`.
    std::shared_mutex running_;
    mutable std::mutex mu_;
    framework::App* app_;
    std::vector<std::shared_ptr<clk::Interrupt>> interrupts_;
};

// The application's lifeline (made on first use, then shared). On the first
// call it registers a managed state `lifeline::Guard` that ends the lifeline.
std::shared_ptr<Lifeline> of(framework::App& app);

// How long a thread started with `start` may live.
enum class Span {
    // Work that ends by itself: registered with the worker registry, so a
    // test can wait for it (workers::wait_all).
    task,
    // A watcher that runs as long as the application: not registered (a test
    // could never wait it out); its loop ends once the lifeline has ended.
    application,
};

// The one way to start a thread that works for the application: a detached
// thread named `name` that holds the application's lifeline, handed to `fn`.
// A thread that cannot be started ends the program with one line ("failed to
// spawn thread"): the program cannot do without its threads.
void start(framework::App& app, std::string name, std::function<void(const std::shared_ptr<Lifeline>&)> fn,
           Span span = Span::task);

// The same for a caller that can do without the thread: false, and nothing
// started, when it cannot be started.
bool try_start(framework::App& app, std::string name, std::function<void(const std::shared_ptr<Lifeline>&)> fn,
               Span span = Span::task);

struct Guard {
    std::shared_ptr<Lifeline> line;
    ~Guard() {
        if (line) line->end();
    }
};

}  // namespace lifeline
