#include "store/cache.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/clk.hpp"

namespace cache {
namespace {

struct Entry {
    nlohmann::json value;
    clk::MonoTime stored;
};

// The process-wide map. An operation that fails half-way while holding the
// lock leaves the cache out of use: readers then always ask the service.
struct Cache {
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
    bool broken = false;
};

Cache& instance() {
    static Cache c;
    return c;
}

template <class F>
void guarded(F&& f) {
    Cache& c = instance();
    std::lock_guard lock(c.mutex);
    if (c.broken) return;
    try {
        f(c);
    } catch (...) {
        c.broken = true;
        c.entries.clear();
    }
}

}  // namespace

std::optional<nlohmann::json> get(std::string_view key, std::chrono::nanoseconds max_age) {
    clk::MonoTime now = clk::now();
    std::optional<nlohmann::json> out;
    guarded([&](Cache& c) {
        auto it = c.entries.find(key);
        if (it == c.entries.end()) return;
        if (now - it->second.stored <= max_age) out = it->second.value;
    });
    return out;
}

void put(std::string key, nlohmann::json value) {
    clk::MonoTime now = clk::now();
    guarded([&](Cache& c) { c.entries.insert_or_assign(std::move(key), Entry{std::move(value), now}); });
}

void invalidate(std::string_view key) {
    guarded([&](Cache& c) {
        auto it = c.entries.find(key);
        if (it != c.entries.end()) c.entries.erase(it);
    });
}

void clear() {
    guarded([](Cache& c) { c.entries.clear(); });
}

bool contains(std::string_view key) {
    bool found = false;
    guarded([&](Cache& c) { found = c.entries.find(key) != c.entries.end(); });
    return found;
}

}  // namespace cache
