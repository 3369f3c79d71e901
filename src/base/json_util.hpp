// Strict JSON reading and exact writing shared by every record of the program.
//
// Reading: one value per text (trailing text refused), every object key at
// most once, integers kept exact (u64 or i64; larger ones become floats), and
// the error text ends with " at line L column C". Records are read from the
// parsed value with ObjectReader, whose messages name what was expected
// ("invalid type: null, expected struct Hotkeys").
//
// Writing: records keep their field order (nlohmann::ordered_json), untyped
// objects their byte order (nlohmann::json); pretty output uses two spaces,
// floats are written in their shortest round-trip form with ".0" kept.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace json_util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Position {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
};

// Where each value of a parsed text begins, by path ("" for the root,
// "/key" and "/list/0" below it).
class Positions {
public:
    void set(std::string path, Position p) { map_[std::move(path)] = p; }
    std::optional<Position> find(const std::string& path) const {
        auto it = map_.find(path);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<std::string, Position> map_;
};

// Parses exactly one JSON value. When `positions` is given it is filled with
// the start of every value (for positioned record errors).
std::expected<Json, std::string> parse_strict(std::string_view text, Positions* positions = nullptr);

// The value of `text` with its keys in the text's order, or nothing when it
// is no JSON text. Lenient (a repeated key is taken, not refused): for a
// file or message that is passed on as it came or else set aside.
std::optional<OrderedJson> parse_ordered(std::string_view text);

// `v` as an ordered value, its keys in the order `v` keeps them.
OrderedJson to_ordered(const Json& v);

// One value that is neither an array nor an object, as read: a string
// decoded, an integer exact (unsigned when not negative).
struct Scalar {
    enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    std::string text;
};

// Reads one JSON text a piece at a time, as strictly as parse_strict and with
// its error texts, for a reader that wants the parts of a large text one by
// one rather than one value of all of it. Every call throws ReadError where
// the text is not valid there; the keys of every object entered are checked
// for repeats (values read whole are checked by the parser).
class Cursor {
public:
    explicit Cursor(std::string_view text = {});
    ~Cursor();
    // Reads `text` from its start, as a new cursor would, keeping the room
    // this one has taken.
    void restart(std::string_view text);
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // At the start of a value: enters it when it is an object (an array) and
    // answers true; answers false, reading nothing, for any other value.
    bool enter_object();
    bool enter_array();
    // In the object entered last: the next key, its ":" read; nothing once
    // the object has ended. The key is valid while the text is and the
    // object is being read.
    std::optional<std::string_view> next_key();
    // In the array entered last: whether another element follows.
    bool next_element();
    // The whole value that starts here.
    Json value();
    // The text of the whole value that starts here, checked as value()
    // checks it, without building it.
    std::string_view raw();
    // The value that starts here into `out` when it is a scalar; false,
    // reading nothing, at an array or an object.
    bool scalar(Scalar& out);
    // The end of the text: only white space may follow.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Two-space pretty form (": " after keys, "[]" and "{}" when empty, no
// trailing newline) and the compact form.
std::string to_pretty(const Json& v);
std::string to_pretty(const OrderedJson& v);
std::string to_compact(const Json& v);
std::string to_compact(const OrderedJson& v);

// Pieces of the writers above, for a writer that lays out its own records:
// a string in quotes with the same escapes, an unsigned integer, and any
// value at nesting `level` (pretty) or compact.
void append_string(std::string& out, std::string_view s);
void append_u64(std::string& out, std::uint64_t n);
void append_value(std::string& out, const OrderedJson& v, bool pretty, int level);
void append_value(std::string& out, const Json& v, bool pretty, int level);

// Shortest text that reads back to the same double; integral values keep
// ".0" (1.0), non-finite values are written as null.
std::string format_double(double d);

// Lenient reads of one key of a payload the server sent: a missing key, a
// value of another type or a payload that is no object all read as absent,
// so the record keeps its default there.
std::optional<std::string> lenient_string(const Json& object, const char* key);
std::optional<bool> lenient_bool(const Json& object, const char* key);
// A non-negative integer.
std::optional<std::uint64_t> lenient_u64(const Json& object, const char* key);

// How a value is named in "invalid type" messages: null, boolean `true`,
// integer `5`, floating point `0.5`, string "x", sequence, map.
std::string describe(const Json& v);

// A path one level below `path`.
std::string child_path(const std::string& path, std::string_view key);
std::string child_path(const std::string& path, std::size_t index);

// Thrown by the readers below; catch it with `read` to get the text.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Context of one value being read: where it sits, for positioned messages.
struct Where {
    const Positions* positions = nullptr;
    std::string path;
    // Appends " at line L column C" when the position of `path` is known.
    [[noreturn]] void fail(std::string message) const;
    // Without positions the path is never shown, so it is not built.
    Where child(std::string_view key) const { return {positions, positions ? child_path(path, key) : std::string()}; }
    Where child(std::size_t i) const { return {positions, positions ? child_path(path, i) : std::string()}; }
};

// Typed reads of one value; each throws ReadError with the reader's message.
std::string as_string(const Json& v, const Where& w);
bool as_bool(const Json& v, const Where& w);
std::uint64_t as_u64(const Json& v, const Where& w);
std::uint32_t as_u32(const Json& v, const Where& w);
std::int64_t as_i64(const Json& v, const Where& w);
double as_f64(const Json& v, const Where& w);  // integers accepted
std::vector<std::string> as_string_list(const Json& v, const Where& w);
// Checks that `v` is an array; `expected` names it in the message.
void require_array(const Json& v, std::string_view expected, const Where& w);

// Reads the keys of one JSON object. Unknown keys are simply never asked for;
// `null` is a value of the wrong type, not an absent key.
class ObjectReader {
public:
    // Throws when `v` is not an object: "invalid type: …, expected {expected}".
    ObjectReader(const Json& v, std::string_view expected, Where where = {});

    const Json* get(std::string_view key) const;  // nullptr when absent
    Where where(std::string_view key) const { return where_.child(key); }

    std::optional<std::string> str(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::uint64_t> u64(std::string_view key) const;
    std::optional<std::uint32_t> u32(std::string_view key) const;
    std::optional<std::int64_t> i64(std::string_view key) const;
    std::optional<double> f64(std::string_view key) const;
    std::optional<std::vector<std::string>> str_list(std::string_view key) const;
    std::optional<ObjectReader> object(std::string_view key, std::string_view expected) const;

    // Required keys: "missing field `key`" when absent.
    std::string req_str(std::string_view key) const;
    bool req_bool(std::string_view key) const;
    std::uint64_t req_u64(std::string_view key) const;
    const Json& req(std::string_view key) const;

    [[noreturn]] void fail(std::string message) const { where_.fail(std::move(message)); }

private:
    const Json* value_;
    Where where_;
};

// Runs a reader, turning a ReadError into its text.
template <class F>
auto read(F&& f) -> std::expected<decltype(f()), std::string> {
    try {
        return f();
    } catch (const ReadError& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Record lists: a file or reply holding one array of records.
//
// Reads `text` strictly as one array, "a sequence" in the message when it is
// not, and calls `each(row, where)` for every element in order. A ReadError
// thrown by `each` becomes the error text, with its position: the text is
// then read again with positions and the rows before the bad one are given
// to `each` again (as they may be before any error).
std::expected<void, std::string> for_each_row(std::string_view text,
                                              const std::function<void(const Json&, const Where&)>& each);

// The records of `text`, each read by `read_row(value, where)` (which throws
// ReadError); the first error, positioned, ends the reading.
template <class Reader>
auto parse_rows(std::string_view text, Reader&& read_row)
    -> std::expected<std::vector<std::invoke_result_t<Reader&, const Json&, const Where&>>, std::string> {
    std::vector<std::invoke_result_t<Reader&, const Json&, const Where&>> out;
    auto done = for_each_row(text, [&](const Json& v, const Where& w) { out.push_back(read_row(v, w)); });
    if (!done) return std::unexpected(done.error());
    return out;
}

// One record read from a parsed value by `read_row(value, where)`, without
// positions.
template <class Reader>
auto read_one(const Json& value, Reader&& read_row)
    -> std::expected<std::invoke_result_t<Reader&, const Json&, const Where&>, std::string> {
    return read([&] { return read_row(value, Where{}); });
}

// The writers below build an array of `to_value(row)` (an ordered_json
// record); they are used where the full nlohmann header is included.
namespace detail {
template <class Row, class ToValue, class Keep>
auto rows_array(const std::vector<Row>& rows, ToValue& to_value, Keep keep) {
    using Value = std::invoke_result_t<ToValue&, const Row&>;
    Value arr = Value::array();
    for (const auto& row : rows)
        if (keep(row)) arr.push_back(to_value(row));
    return arr;
}
}  // namespace detail

// Every row, pretty (the form of the collection files).
template <class Row, class ToValue>
std::string write_rows(const std::vector<Row>& rows, ToValue&& to_value) {
    return to_pretty(detail::rows_array(rows, to_value, [](const Row&) { return true; }));
}

// The rows not marked `deleted`, compact (the form of command replies).
template <class Row, class ToValue>
std::string live_rows_compact(const std::vector<Row>& rows, ToValue&& to_value) {
    return to_compact(detail::rows_array(rows, to_value, [](const Row& row) { return !row.deleted; }));
}

}  // namespace json_util
