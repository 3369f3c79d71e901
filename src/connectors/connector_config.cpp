#include "connectors/connector_config.hpp"

#include <nlohmann/json.hpp>

#include "account/identity.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "connectors/catalog.hpp"
#include "connectors/registry.hpp"
#include "store/store.hpp"

namespace connectors::config {

nlohmann::ordered_json to_json(const ConfigField& f) {
    return nlohmann::ordered_json{{"field", f.field},
                                  {"label", f.label},
                                  {"hint", f.hint},
                                  {"placeholder", f.placeholder},
                                  {"recommended", f.recommended}};
}

namespace {

std::expected<Settings, std::string> parse(std::string_view text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] {
        const json_util::Where root;
        if (!value->is_object()) root.fail("invalid type: " + json_util::describe(*value) + ", expected a map");
        Settings out;
        for (auto it = value->begin(); it != value->end(); ++it) {
            const auto where = root.child(it.key());
            if (!it->is_object()) where.fail("invalid type: " + json_util::describe(*it) + ", expected a map");
            Values& values = out[it.key()];
            for (auto f = it->begin(); f != it->end(); ++f)
                values[f.key()] = json_util::as_string(f.value(), where.child(f.key()));
        }
        return out;
    });
}

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

}  // namespace

std::expected<std::filesystem::path, std::string> file_path(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return std::unexpected(dir.error());
    return *dir / FILE_NAME;
}

Settings load_all(framework::App& app) {
    auto path = file_path(app);
    if (!path) return {};
    auto read = store::read_json<Settings>(*path, parse);
    if (!read || !*read) return {};
    return std::move(**read);
}

std::expected<void, std::string> save_all(framework::App& app, const Settings& settings) {
    auto path = file_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [id, values] : settings) doc[id] = values;
    return store::atomic_write(*path, json_util::to_pretty(doc));
}

std::expected<void, std::string> set(framework::App& app, std::string_view id, const Values& values) {
    if (!catalog::is_known(id)) return std::unexpected(std::string(id) + " isn't a connector CorvoLin knows");
    auto guard = store::lock();
    Settings all = load_all(app);
    const std::string key(id);
    Values current = all.contains(key) ? all[key] : Values{};
    for (const auto& [field, value] : values) {  // a std::map: ascending field order
        std::string v = trimmed(value);
        if (v.empty())
            current.erase(field);
        else
            current[field] = std::move(v);
    }
    if (current.empty())
        all.erase(key);
    else
        all[key] = std::move(current);
    diag::out("[connectors] " + key + ": configuration updated");
    return save_all(app, all);
}

std::expected<void, std::string> clear(framework::App& app, std::string_view id) {
    auto guard = store::lock();
    Settings all = load_all(app);
    if (all.erase(std::string(id)) == 0) return {};
    return save_all(app, all);
}

void fill_missing(framework::App& app, std::string_view id, const nlohmann::json& input_schema, nlohmann::json& args) {
    const auto* entry = registry::find(id);
    if (!entry || entry->arg_defaults.empty()) return;
    const nlohmann::json* properties = nullptr;
    if (input_schema.is_object()) {
        auto it = input_schema.find("properties");
        if (it != input_schema.end() && it->is_object()) properties = &*it;
    }
    const Settings saved = load_all(app);
    const auto mine = saved.find(std::string(id));
    for (const auto& d : entry->arg_defaults) {
        if (properties && !properties->contains(d.arg)) continue;
        if (args.is_object()) {
            auto given = args.find(d.arg);
            if (given != args.end() && !given->is_null() &&
                !(given->is_string() && trimmed(given->get_ref<const std::string&>()).empty()))
                continue;
        }
        std::string value;
        if (!d.setting.empty() && mine != saved.end()) {
            auto s = mine->second.find(d.setting);
            if (s != mine->second.end()) value = trimmed(s->second);
        }
        if (value.empty()) value = d.literal;
        if (value.empty()) continue;
        diag::out("[connectors] " + std::string(id) + ": filled " + d.arg);
        if (!args.is_object()) args = nlohmann::json::object();
        args[d.arg] = value;
    }
}

}  // namespace connectors::config
