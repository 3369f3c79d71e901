// A synchronised collection kept as one JSON list file in the profile
// directory (dictionary.json, snippets.json): where it lives, how it is read
// (a corrupt file set aside, the list then empty) and written (atomically).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/identity.hpp"
#include "store/store.hpp"

namespace collection {

template <class T>
struct ListFile {
    const char* file_name;  // "dictionary.json"
    const char* label;      // the store's label in diagnostics: "dictionary"
    std::expected<std::vector<T>, std::string> (*parse)(std::string_view);
    std::string (*write)(const std::vector<T>&);

    std::filesystem::path file_in(const std::filesystem::path& profile_dir) const { return profile_dir / file_name; }

    std::vector<T> load_all_at(const std::filesystem::path& file) const {
        return store::load_vec<T>(file, label, parse);
    }

    // Every row, tombstones included; nothing without a profile directory.
    std::vector<T> load_all(framework::App& app) const {
        auto dir = identity::profile_dir(app);
        if (!dir) return {};
        return load_all_at(file_in(*dir));
    }

    // The live rows, in file order.
    std::vector<T> load(framework::App& app) const {
        std::vector<T> live;
        for (auto& e : load_all(app))
            if (!e.deleted) live.push_back(std::move(e));
        return live;
    }

    std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<T>& rows) const {
        return store::atomic_write(file, write(rows));
    }

    std::expected<void, std::string> save(framework::App& app, const std::vector<T>& rows) const {
        auto dir = identity::profile_dir(app);
        if (!dir) return std::unexpected(dir.error());
        return save_at(file_in(*dir), rows);
    }
};

}  // namespace collection
