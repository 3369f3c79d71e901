// The JSON store: every file of the program is replaced whole through
// `atomic_write`; collections are read with `load_vec`, single records with
// `read_json`. A file that does not parse (or, for a collection, cannot be
// read) is set aside as "{path}.corrupt" rather than silently overwritten.
// The store moves bytes only: callers parse and serialise their records.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Held for each load-modify-save of the shared collection files. Not
// re-entrant: a holder calls only unlocked load and save functions.
inline std::mutex STORE_LOCK;

// Takes STORE_LOCK; the guard releases it when it ends (also on unwinding).
[[nodiscard]] std::unique_lock<std::mutex> lock();

// Writes `bytes` as the new content of `path`: "{path}.tmp" in the same
// directory (created or truncated with `mode` before the umask; a mode other
// than 0666 is set exactly, so 0600 files never exist with wider bits), synced
// to disk, then renamed over `path`, and the directory synced. Errors:
// "create {tmp}: {error}", "write {tmp}: {error}", "rename {tmp} -> {path}: {error}".
// Refuses to replace a collection file that could not be read and could not
// be set aside (see load_vec).
std::expected<void, std::string> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                              mode_t mode = 0666);

// The raw read both readers start with.
struct FileRead {
    enum class Kind { missing, ok, error };
    Kind kind = Kind::missing;
    std::string bytes;  // ok
    std::string error;  // error: the system's description
};
FileRead read_file(const std::filesystem::path& path);
// Whether the file holds exactly `bytes`, read a piece at a time; nothing
// when it is missing or cannot be read.
std::optional<bool> holds(const std::filesystem::path& path, std::string_view bytes);


namespace detail {
// Missing → nullopt silently; unreadable → set aside, line printed, nullopt.
std::optional<std::string> load_vec_bytes(const std::filesystem::path& path, std::string_view label);
// Parse failure of a collection: set aside and print the line.
void load_vec_corrupt(const std::filesystem::path& path, std::string_view label, const std::string& error);
// The file parsed: it may be saved over again.
void load_vec_ok(const std::filesystem::path& path);
// Parse failure of a single record: set aside, return the error text.
std::string read_json_corrupt(const std::filesystem::path& path, const std::string& error);
}  // namespace detail

// Reads a collection. `parse(std::string_view bytes)` returns
// std::expected<std::vector<T>, std::string>. Never fails: a missing file is
// an empty list; an unreadable or unparsable file is set aside as
// "{path}.corrupt", one "[{label}] … — starting empty; recover from the
// .corrupt file if needed" line goes to standard error, and the list is empty.
// If it cannot be set aside, later atomic_writes of `path` fail until a read
// of it succeeds, so the next save never erases it.
//
// With `parsed`, the bytes of a list that parsed are handed over there
// (nothing otherwise).
template <class T, class Parse>
std::vector<T> load_vec(const std::filesystem::path& path, std::string_view label, Parse&& parse,
                        std::optional<std::string>* parsed = nullptr) {
    if (parsed) parsed->reset();
    auto bytes = detail::load_vec_bytes(path, label);
    if (!bytes) return {};
    std::expected<std::vector<T>, std::string> r = parse(std::string_view(*bytes));
    if (!r) {
        detail::load_vec_corrupt(path, label, r.error());
        return {};
    }
    detail::load_vec_ok(path);
    if (parsed) *parsed = std::move(bytes);
    return std::move(*r);
}

// Reads one record. `parse(std::string_view bytes)` returns
// std::expected<T, std::string>. Result: nothing (no file), the record, or an
// error text: "read {path}: {error}" (the file stays), or "corrupt JSON at
// {path} ({error}); preserved as {path}.corrupt" (the file was set aside).
// Prints nothing.
template <class T, class Parse>
std::expected<std::optional<T>, std::string> read_json(const std::filesystem::path& path, Parse&& parse) {
    FileRead f = read_file(path);
    if (f.kind == FileRead::Kind::missing) return std::optional<T>{};
    if (f.kind == FileRead::Kind::error) return std::unexpected("read " + path.string() + ": " + f.error);
    std::expected<T, std::string> r = parse(std::string_view(f.bytes));
    if (!r) return std::unexpected(detail::read_json_corrupt(path, r.error()));
    return std::optional<T>(std::move(*r));
}

}  // namespace store
