// The local feedback log. Records already in the file are kept as they are
// (key order included); a file that is not a readable JSON array is set aside
// as "feedback.json.corrupt" before a new array starts, so nothing the user
// wrote earlier is lost to one bad byte.
#include "dictation/feedback.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/json_util.hpp"
#include "framework/app.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;

namespace {

// One read-modify-write of the file at a time.
std::mutex FEEDBACK_LOCK;

// Moves the file aside (an older .corrupt is replaced).
std::expected<void, std::string> set_aside(const fs::path& file) {
    const fs::path corrupt = file.string() + ".corrupt";
    if (::rename(file.c_str(), corrupt.c_str()) != 0)
        return std::unexpected("set aside " + file.string() + ": " + std::strerror(errno));
    return {};
}

// The records of the file: empty when it is missing; a damaged file is moved
// aside first. An error only when a damaged file could not be moved aside.
std::expected<nlohmann::ordered_json, std::string> read_records(const fs::path& file) {
    auto read = store::read_file(file);
    if (read.kind == store::FileRead::Kind::missing) return nlohmann::ordered_json::array();
    if (read.kind == store::FileRead::Kind::ok) {
        auto parsed = json_util::parse_ordered(read.bytes);
        if (parsed && parsed->is_array()) return std::move(*parsed);
    }
    if (auto moved = set_aside(file); !moved) return std::unexpected(moved.error());
    return nlohmann::ordered_json::array();
}

}  // namespace

std::expected<void, std::string> record_feedback(framework::App& app, std::string_view value, std::string_view text) {
    const fs::path dir = app.data_dir();
    if (dir.empty()) return std::unexpected(std::string("no app data dir: unknown"));
    return record_feedback_in(dir, value, text);
}

std::expected<void, std::string> record_feedback_in(const fs::path& dir, std::string_view value,
                                                    std::string_view text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());

    std::lock_guard lock(FEEDBACK_LOCK);
    const fs::path file = dir / "feedback.json";
    auto records = read_records(file);
    if (!records) return std::unexpected(records.error());

    nlohmann::ordered_json record;
    record["text"] = std::string(text);
    record["value"] = std::string(value);
    records->push_back(std::move(record));
    if (records->size() > MAX_FEEDBACK)
        records->erase(records->begin(),
                       records->begin() + static_cast<std::ptrdiff_t>(records->size() - MAX_FEEDBACK));

    std::string bytes;
    try {
        bytes = json_util::to_pretty(*records);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return store::atomic_write(file, bytes);
}
