#include "app/commands.hpp"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/json_util.hpp"
#include "framework/app.hpp"

namespace commands {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Command>> rows;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<const Command> find(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.rows.find(std::string(name));
    return it == r.rows.end() ? nullptr : it->second;
}

}  // namespace

std::string Reply::dump(const Json& value) { return value.dump(); }
std::string Reply::dump_ordered(const nlohmann::ordered_json& value) { return value.dump(); }

Result<Reply> done(std::expected<void, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return Reply(Json(nullptr));
}

namespace {
// Sends a handler's result; a value that cannot be written as JSON (invalid
// UTF-8) fails the call instead of throwing out of the handler.
void answer(const framework::Responder& reply, const std::function<Result<Reply>()>& run) {
    try {
        auto r = run();
        if (r)
            reply.resolve_text(r->json_text());
        else
            reply.reject(std::move(r).error());
    } catch (const nlohmann::json::exception& e) {
        reply.reject(std::string("serialize failed: ") + e.what());
    }
}
}  // namespace

std::string describe_mismatch(const Json& found, std::string_view expected) {
    return "invalid type: " + json_util::describe(found) + ", expected " + std::string(expected);
}

Args::Args(std::string_view command, const Json* object, bool bytes_payload)
    : command_(command), object_(object), bytes_payload_(bytes_payload) {}

std::string Args::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<const Json*> Args::maybe(std::string_view key) const {
    if (bytes_payload_)
        return std::unexpected(error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                              " but the IPC call used a bytes payload"));
    if (!object_ || !object_->is_object()) return static_cast<const Json*>(nullptr);
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return static_cast<const Json*>(nullptr);
    return &*it;
}

Result<const Json*> Args::present(std::string_view key) const {
    if (bytes_payload_) return maybe(key);
    if (!object_ || !object_->is_object() || !object_->contains(key))
        return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
    return &object_->at(std::string(key));
}

namespace {
template <class T, class Check, class Get>
Result<T> decode(const Args& a, Result<const Json*> v, std::string_view key, std::string_view expected, Check ok,
                 Get get) {
    if (!v) return std::unexpected(v.error());
    if (!ok(**v)) return std::unexpected(a.error(key, describe_mismatch(**v, expected)));
    return get(**v);
}
}  // namespace

Result<std::string> Args::string(std::string_view key) const {
    return decode<std::string>(
        *this, present(key), key, "a string", [](const Json& j) { return j.is_string(); },
        [](const Json& j) { return j.get<std::string>(); });
}

Result<std::optional<std::string>> Args::opt_string(std::string_view key) const {
    auto v = maybe(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::string>{};
    if (!(*v)->is_string()) return std::unexpected(error(key, describe_mismatch(**v, "a string")));
    return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
    return decode<bool>(
        *this, present(key), key, "a boolean", [](const Json& j) { return j.is_boolean(); },
        [](const Json& j) { return j.get<bool>(); });
}

Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    auto v = maybe(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<bool>{};
    if (!(*v)->is_boolean()) return std::unexpected(error(key, describe_mismatch(**v, "a boolean")));
    return std::optional<bool>((*v)->get<bool>());
}

Result<double> Args::number(std::string_view key) const {
    return decode<double>(
        *this, present(key), key, "f64", [](const Json& j) { return j.is_number(); },
        [](const Json& j) { return j.get<double>(); });
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
    return decode<std::uint64_t>(
        *this, present(key), key, "u64",
        // Read as signed, every value from 2^63 up would look negative.
        [](const Json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0); },
        [](const Json& j) { return j.get<std::uint64_t>(); });
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
    return decode<std::uint32_t>(
        *this, present(key), key, "u32",
        [](const Json& j) {
            if (j.is_number_unsigned()) return j.get<std::uint64_t>() <= 0xffffffffULL;
            return j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 0xffffffffLL;
        },
        [](const Json& j) { return static_cast<std::uint32_t>(j.get<std::uint64_t>()); });
}

Result<std::vector<std::string>> Args::string_list(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(error(key, describe_mismatch(**v, "a sequence")));
    std::vector<std::string> out;
    for (const auto& item : **v) {
        if (!item.is_string()) return std::unexpected(error(key, describe_mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::map<std::string, std::string>> Args::string_map(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_object()) return std::unexpected(error(key, describe_mismatch(**v, "a map")));
    std::map<std::string, std::string> out;
    for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
        if (!it->is_string()) return std::unexpected(error(key, describe_mismatch(*it, "a string")));
        out.emplace(it.key(), it->get<std::string>());
    }
    return out;
}

Result<Json> Args::value(std::string_view key) const {
    if (bytes_payload_) {
        auto v = maybe(key);
        return std::unexpected(v.error());
    }
    if (!object_ || !object_->is_object() || !object_->contains(key))
        return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
    return object_->at(std::string(key));
}

void register_command(Command command) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto name = command.name;
    r.rows[name] = std::make_shared<const Command>(std::move(command));
}

bool is_registered(std::string_view name) { return find(name) != nullptr; }

std::vector<std::string> registered_names() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> out;
    for (const auto& [name, _] : r.rows) out.push_back(name);
    return out;
}

void dispatch(framework::App& app, const framework::Invoke& call, framework::Responder reply) {
    auto command = find(call.command);
    if (!command) {
        reply.reject("Command " + call.command + " not found");
        return;
    }
    if (!command->async) {
        Args args(command->name, call.args);
        answer(reply, [&] { return command->run(app, args); });
        return;
    }
    // The arguments are copied: the call's object lives only as long as the call.
    auto owned = std::make_shared<Json>(call.args ? *call.args : Json::object());
    app.spawn_blocking([&app, command, owned, reply] {
        try {
            Args args(command->name, owned.get());
            auto r = command->run(app, args);
            if (r)
                reply.resolve_text(r->json_text());
            else
                reply.reject(std::move(r).error());
        } catch (const std::exception& e) {
            if (command->on_abnormal_end)
                reply.resolve((*command->on_abnormal_end)());
            else
                reply.reject("task " + command->name + " failed: " + e.what());
        } catch (...) {
            if (command->on_abnormal_end)
                reply.resolve((*command->on_abnormal_end)());
            else
                reply.reject("task " + command->name + " failed");
        }
    });
}

}  // namespace commands
