// The handler of the front end's named commands: one registry of commands by
// exact name, filled by each subsystem with its own rows, and the decoding of
// the camelCase arguments with the error texts the front end relies on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class App;
struct Invoke;
class Responder;
}  // namespace framework

namespace commands {

using Json = nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;

// The arguments of one call. Each accessor decodes one key; the first failure
// is the call's error ("invalid args `key` for command `name`: reason").
// Values are never converted between strings, booleans and numbers; an
// optional key may be missing or null.
class Args {
public:
    Args(std::string_view command, const Json* object, bool bytes_payload = false);

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> opt_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::vector<std::string>> string_list(std::string_view key) const;
    Result<std::map<std::string, std::string>> string_map(std::string_view key) const;
    // Any JSON value, passed on unchanged; a missing key is an error, null is a value.
    Result<Json> value(std::string_view key) const;
    // A record or record list read by its owner's reader, which reports a
    // mismatch as a text.
    template <class T>
    Result<T> record(std::string_view key, const std::function<Result<T>(const Json&)>& reader) const {
        auto v = present(key);
        if (!v) return std::unexpected(v.error());
        auto r = reader(**v);
        if (!r) return std::unexpected(error(key, r.error()));
        return r;
    }
    // The same under an optional key (none when missing or null).
    template <class T>
    Result<std::optional<T>> opt_record(std::string_view key,
                                        const std::function<Result<T>(const Json&)>& reader) const {
        auto v = maybe(key);
        if (!v) return std::unexpected(v.error());
        if (!*v) return std::optional<T>{};
        auto r = reader(**v);
        if (!r) return std::unexpected(error(key, r.error()));
        return std::optional<T>(std::move(*r));
    }

    const std::string& command() const { return command_; }
    // "invalid args `key` for command `name`: reason"
    std::string error(std::string_view key, std::string_view reason) const;

private:
    // The value under a required key (missing or null is an error).
    Result<const Json*> present(std::string_view key) const;
    // The value under an optional key (null pointer when missing or null).
    Result<const Json*> maybe(std::string_view key) const;
    std::string command_;
    const Json* object_;
    bool bytes_payload_;
};

// The JSON reader's description of a mismatch: what was found, what was expected.
std::string describe_mismatch(const Json& found, std::string_view expected);

// A command's reply: an untyped value (keys written in byte order), a record
// written by its own writer (an ordered value, keys in field order), or JSON
// text as a writer produced it.
class Reply {
public:
    Reply(const Json& value) : text_(dump(value)) {}
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json> Reply(T&& value)
        : text_(dump_ordered(value)) {}
    static Reply text(std::string json_text) {
        Reply r;
        r.text_ = std::move(json_text);
        return r;
    }
    const std::string& json_text() const { return text_; }

private:
    Reply() = default;
    static std::string dump(const Json& value);
    static std::string dump_ordered(const nlohmann::ordered_json& value);
    std::string text_;
};

// The reply of a command whose work answers nothing: null, or the work's error.
Result<Reply> done(std::expected<void, std::string> outcome);

using Handler = std::function<Result<Reply>(framework::App&, const Args&)>;

struct Command {
    std::string name;
    Handler run;
    // Asynchronous commands run on the blocking pool and reply from there.
    bool async = false;
    // What an abnormal end of the blocking work replies instead of an error.
    std::optional<std::function<Json()>> on_abnormal_end = {};
};

// Registers a command; a second registration of a name replaces the first
// (a subsystem's registration function may be called by several tests).
void register_command(Command command);
bool is_registered(std::string_view name);
std::vector<std::string> registered_names();

// Handles one call of the front end: an exact, case-sensitive name match; the
// reply is sent now (synchronous commands) or later (asynchronous ones). An
// unknown name is rejected with "Command NAME not found".
void dispatch(framework::App& app, const framework::Invoke& call, framework::Responder reply);

// Registers every command whose operation exists.
void register_all();

}  // namespace commands

// Unwraps an expected value or returns its error from the enclosing function.
#define CORVOLIN_TRY(var, expr)                                                   \
    auto var##_result_ = (expr);                                                  \
    if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
    auto var = std::move(*var##_result_)

// Returns the error of an expected<void, ...> from the enclosing function.
#define CORVOLIN_CHECK(expr)                                                              \
    do {                                                                                  \
        auto corvolin_check_ = (expr);                                                    \
        if (!corvolin_check_) return std::unexpected(std::move(corvolin_check_).error()); \
    } while (0)
