// One way for a lower module to call code that a higher one provides, so the
// lower one never includes the higher: the higher module (or the shell at
// start-up) installs a function, the lower one calls the hook, and a test
// installs its own for the lifetime of a `Use`.
//
//   // os/hotkey.hpp
//   inline hook::Hook<void(framework::App&)> PILL_REQUEST;
//   // app/setup.cpp
//   hotkey::PILL_REQUEST.set([](framework::App& app) { place_pill(app); });
//   // os/hotkey.cpp
//   hotkey::PILL_REQUEST(app);            // does nothing until one is set
//   // a test
//   hook::Hook<void(framework::App&)>::Use use(hotkey::PILL_REQUEST, [&](auto&) { ++asked; });
//
// The function is called without any lock held, so it may take as long as it
// needs and may call the hook again; a `set` while a call runs takes effect
// for the next call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace hook {

template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> {
public:
    using Fn = std::function<R(Args...)>;

    Hook() = default;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    // Installs `fn` (an empty function uninstalls).
    void set(Fn fn) {
        auto next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
        std::lock_guard lock(mutex_);
        fn_ = std::move(next);
    }

    bool installed() const {
        std::lock_guard lock(mutex_);
        return fn_ != nullptr;
    }

    // Calls the installed function; with none, does nothing and returns a
    // value-initialised R.
    R operator()(Args... args) const {
        std::shared_ptr<const Fn> fn = current();
        if (!fn) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        return (*fn)(std::forward<Args>(args)...);
    }

    // Installs `fn` while it lives, then puts back what was installed before.
    class Use {
    public:
        Use(Hook& hook, Fn fn) : hook_(hook), previous_(hook.exchange(std::make_shared<const Fn>(std::move(fn)))) {}
        ~Use() { hook_.exchange(std::move(previous_)); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Hook& hook_;
        std::shared_ptr<const Fn> previous_;
    };

private:
    std::shared_ptr<const Fn> current() const {
        std::lock_guard lock(mutex_);
        return fn_;
    }
    std::shared_ptr<const Fn> exchange(std::shared_ptr<const Fn> next) {
        std::lock_guard lock(mutex_);
        return std::exchange(fn_, std::move(next));
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Fn> fn_;
};

}  // namespace hook
