// A table from texts (record ids) to values, for the passes that look up
// thousands of records by id: one flat array probed from the key's hash, so
// a lookup reads a slot or two next to each other instead of a node and a
// string of its own somewhere on the heap, and filling it allocates once.
//
// The keys are views: the texts they show must outlive the table.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace id_index {

template <class V>
class IdIndex {
public:
    // Room for `expected` keys without growing.
    explicit IdIndex(std::size_t expected = 0) { reset(expected); }

    // The value of `key`, made from `value` when the key is new (then
    // `second` is true); a key already there keeps its value.
    std::pair<V*, bool> try_emplace(std::string_view key, V value = V{}) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const std::size_t h = hash(key);
        std::size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) break;
            if (s.hash == h && s.key == key) return {&s.value, false};
        }
        slots_[i] = Slot{h, key, std::move(value), true};
        ++size_;
        return {&slots_[i].value, true};
    }

    // The value of `key`, or nullptr.
    V* find(std::string_view key) { return const_cast<V*>(std::as_const(*this).find(key)); }
    const V* find(std::string_view key) const {
        const std::size_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.hash == h && s.key == key) return &s.value;
        }
    }

    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view key;
        V value{};
        bool used = false;
    };

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // A table at most half full keeps the probes short.
    void reset(std::size_t expected) {
        std::size_t n = 16;
        while (n < expected * 2) n *= 2;
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        size_ = 0;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        reset(old.size());  // twice the keys the old table held at most
        for (auto& s : old)
            if (s.used) {
                std::size_t i = s.hash & mask_;
                while (slots_[i].used) i = (i + 1) & mask_;
                slots_[i] = std::move(s);
                ++size_;
            }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace id_index
