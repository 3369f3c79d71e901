#include "framework/lifeline.hpp"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/app.hpp"

namespace lifeline {

bool Lifeline::post(std::function<void(framework::App&)> fn) {
    std::lock_guard lock(mu_);
    if (!app_) return false;
    framework::App* app = app_;
    // The application's queue outlives its managed state, so posting under
    // the lock is safe even while the state is being torn down.
    app->run_on_main([app, fn = std::move(fn)] { fn(*app); });
    return true;
}

bool Lifeline::alive() const {
    std::lock_guard lock(mu_);
    return app_ != nullptr;
}

bool Lifeline::with(const std::function<void(framework::App&)>& fn) {
    std::shared_lock hold(running_);
    framework::App* app = nullptr;
    {
        std::lock_guard lock(mu_);
        app = app_;
    }
    if (!app) return false;
    fn(*app);
    return true;
}

std::shared_ptr<clk::Interrupt> Lifeline::interrupt() {
    auto i = std::make_shared<clk::Interrupt>();
    std::lock_guard lock(mu_);
    if (app_)
        interrupts_.push_back(i);
    else
        i->fire();
    return i;
}

void Lifeline::end() {
    std::vector<std::shared_ptr<clk::Interrupt>> fire;
    {
        std::unique_lock wait_for_running(running_);
        std::lock_guard lock(mu_);
        app_ = nullptr;
        fire.swap(interrupts_);
    }
    for (auto& i : fire) i->fire();
}

std::shared_ptr<Lifeline> of(framework::App& app) {
    if (auto g = app.try_state<Guard>()) return g->line;
    auto guard = std::make_shared<Guard>();
    guard->line = std::make_shared<Lifeline>(app);
    app.manage(guard);  // refused when another thread registered one first
    return app.try_state<Guard>()->line;
}

bool try_start(framework::App& app, std::string name, std::function<void(const std::shared_ptr<Lifeline>&)> fn,
               Span span) {
    auto body = [line = of(app), fn = std::move(fn)] { fn(line); };
    try {
        if (span == Span::task) {
            workers::spawn(std::move(name), std::move(body));
        } else {
            std::thread([name = std::move(name), body = std::move(body)] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                body();
            }).detach();
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void start(framework::App& app, std::string name, std::function<void(const std::shared_ptr<Lifeline>&)> fn, Span span) {
    if (!try_start(app, std::move(name), std::move(fn), span)) {
        diag::err("failed to spawn thread");
        std::abort();
    }
}

}  // namespace lifeline
