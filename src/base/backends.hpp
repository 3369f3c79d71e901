// One way to swap an implementation at run time: implementations register
// under a name (the real one as the default, a scripted fake for the tests),
// the program runs on the default one, and a test either selects one by name
// or installs an instance it scripts, for the lifetime of a `Use`. The clock
// (base/clk.hpp) and every platform facility (platform/backends.hpp) use it.
//
//   backends::Backends<Clock>::add("real", []() -> Clock& { static RealClock c; return c; }, true);
//   Clock& clock = backends::Backends<Clock>::current();
//   TestClock t;  backends::Backends<Clock>::Use use(t);
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace backends {

template <typename Facility>
class Backends {
public:
    using Factory = std::function<Facility&()>;

    // Registers `make` under `name`; the first backend registered, or one
    // registered with `is_default`, is the one used when nothing was selected.
    // `make` runs on first use and returns an instance that lives until the
    // process ends (never destroyed by a static destructor).
    static void add(std::string name, Factory make, bool is_default = false) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (is_default || r.default_name.empty()) r.default_name = name;
        r.factories[std::move(name)] = std::move(make);
    }

    // Registers as `add` does and answers true, so that a registration runs
    // once as the initialiser of a static:
    //   [[maybe_unused]] const bool registered = Backends<Workspace>::registered("fake", make_fake);
    static bool registered(std::string name, Factory make, bool is_default = false) {
        add(std::move(name), std::move(make), is_default);
        return true;
    }

    // Makes the backend registered as `name` the current one; false (nothing
    // changes) when no backend has that name.
    static bool select(std::string_view name) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(std::string(name));
        if (it == r.factories.end()) return false;
        r.selected.store(&it->second(), std::memory_order_release);
        return true;
    }

    // The installed instance, else the selected backend, else the default one.
    static Facility& current() {
        if (Facility* f = installed().load(std::memory_order_acquire)) return *f;
        auto& r = registry();
        if (Facility* f = r.selected.load(std::memory_order_acquire)) return *f;
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(r.default_name);
        if (it == r.factories.end()) throw std::logic_error("no backend registered");
        Facility& made = it->second();
        r.selected.store(&made, std::memory_order_release);
        return made;
    }

    // Installs `instance` for the lifetime of this object, then puts back what
    // was installed before. Meant for tests: one at a time, not across threads.
    class Use {
    public:
        explicit Use(Facility& instance) : previous_(installed().exchange(&instance, std::memory_order_acq_rel)) {}
        ~Use() { installed().store(previous_, std::memory_order_release); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Facility* previous_;
    };

private:
    struct Registry {
        std::mutex mutex;
        std::map<std::string, Factory, std::less<>> factories;
        std::string default_name;
        std::atomic<Facility*> selected{nullptr};
    };
    // The registry and the instances it hands out live for the whole process:
    // a detached thread that wakes while the program exits still finds its
    // backend instead of an object the static destructors already ended.
    static Registry& registry() {
        static Registry* r = new Registry();
        return *r;
    }
    static std::atomic<Facility*>& installed() {
        static std::atomic<Facility*> slot{nullptr};
        return slot;
    }
};

}  // namespace backends
