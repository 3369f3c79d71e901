#include "store/settings.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "store/languages.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;
using json_util::ObjectReader;
using json_util::OrderedJson;
using json_util::Where;

namespace settings {

std::string default_output() { return "en"; }
std::string default_edit_key() { return "right_ctrl"; }
std::string default_handsfree_key() { return "none"; }

namespace {

enum class Slot { personal, work, email, other };

Slot slot_for(std::string_view category) {
    if (category == "chat") return Slot::personal;
    if (category == "work" || category == "social") return Slot::work;
    if (category == "email") return Slot::email;
    return Slot::other;
}

template <class Four>
const std::string& pick(const Four& f, Slot s) {
    switch (s) {
        case Slot::personal: return f.personal;
        case Slot::work: return f.work;
        case Slot::email: return f.email;
        case Slot::other: break;
    }
    return f.other;
}

// Reading: every key optional, defaults from the default-constructed parts;
// a present key must hold its type.
template <class Four>
Four read_four(const ObjectReader& r) {
    Four f;
    if (auto v = r.str("personal")) f.personal = *v;
    if (auto v = r.str("work")) f.work = *v;
    if (auto v = r.str("email")) f.email = *v;
    if (auto v = r.str("other")) f.other = *v;
    return f;
}

Settings read_record(const json_util::Json& value, const Where& where) {
    ObjectReader r(value, "struct Settings", where);
    Settings s;
    s.version = r.u32("version").value_or(0);
    if (auto v = r.str("auto_cleanup")) s.auto_cleanup = *v;
    if (auto p = r.object("tones", "struct Tones")) s.tones = read_four<Tones>(*p);
    if (auto p = r.object("hotkeys", "struct Hotkeys")) {
        if (auto v = p->str("dictate")) s.hotkeys.dictate = *v;
        if (auto v = p->str("command")) s.hotkeys.command = *v;
        if (auto v = p->str("edit")) s.hotkeys.edit = *v;
        if (auto v = p->str("handsfree")) s.hotkeys.handsfree = *v;
    }
    if (auto p = r.object("languages", "struct Languages")) {
        if (auto v = p->str_list("languages")) s.languages.languages = *v;
        if (auto v = p->str("input")) s.languages.input = *v;
        if (auto v = p->str("output_default")) s.languages.output_default = *v;
        if (auto m = p->object("output_by_mode", "struct ModeLanguages"))
            s.languages.output_by_mode = read_four<ModeLanguages>(*m);
    }
    if (auto p = r.object("clipboard", "struct ClipboardPrefs")) {
        if (auto v = p->u64("restore_delay_ms")) s.clipboard.restore_delay_ms = *v;
    }
    if (auto p = r.object("audio", "struct AudioPrefs")) {
        if (auto v = p->str("input_device")) s.audio.input_device = *v;
        if (auto v = p->boolean("prompt_on_new_device")) s.audio.prompt_on_new_device = *v;
        if (auto v = p->str_list("ignored_devices")) s.audio.ignored_devices = *v;
    }
    if (auto p = r.object("pill", "struct PillPrefs")) {
        if (auto v = p->str("edge")) s.pill.edge = *v;
        if (auto v = p->f64("offset")) s.pill.offset = *v;
    }
    if (auto p = r.object("data", "struct DataPrefs")) {
        if (auto v = p->str("storage_mode")) s.data.storage_mode = *v;
        if (auto v = p->boolean("lock_on_signout")) s.data.lock_on_signout = *v;
        if (auto v = p->boolean("sync_dictionary")) s.data.sync_dictionary = *v;
        if (auto v = p->boolean("sync_snippets")) s.data.sync_snippets = *v;
        if (auto v = p->boolean("sync_history")) s.data.sync_history = *v;
    }
    if (auto p = r.object("learning", "struct LearnPrefs")) {
        if (auto v = p->boolean("auto_learn")) s.learning.auto_learn = *v;
    }
    if (auto p = r.object("voice", "struct VoicePrefs")) {
        if (auto v = p->boolean("routing")) s.voice.routing = *v;
        if (auto v = p->boolean("model_tier")) s.voice.model_tier = *v;
        if (auto v = p->boolean("connectors")) s.voice.connectors = *v;
    }
    if (auto v = r.boolean("streaming")) s.streaming = *v;
    if (auto v = r.boolean("onboarded")) s.onboarded = *v;
    if (auto v = r.boolean("spoken_return_explained")) s.spoken_return_explained = *v;
    if (auto v = r.str_list("interests")) s.interests = *v;
    return s;
}

template <class Four>
OrderedJson write_four(const Four& f) {
    OrderedJson o = OrderedJson::object();
    o["personal"] = f.personal;
    o["work"] = f.work;
    o["email"] = f.email;
    o["other"] = f.other;
    return o;
}

std::mutex cycle_mutex;

}  // namespace

const std::string& Settings::language_for(std::string_view category) const {
    const std::string& chosen = pick(languages.output_by_mode, slot_for(category));
    return chosen.empty() ? languages.output_default : chosen;
}

const std::string& Settings::tone_for(std::string_view category) const { return pick(tones, slot_for(category)); }

std::expected<Settings, std::string> from_file_text(std::string_view text) {
    json_util::Positions positions;
    auto parsed = json_util::parse_strict(text, &positions);
    if (!parsed) return std::unexpected(parsed.error());
    return json_util::read([&] { return read_record(*parsed, Where{&positions, ""}); });
}

std::expected<Settings, std::string> from_value(const nlohmann::json& value) {
    return json_util::read([&] { return read_record(value, Where{}); });
}

nlohmann::ordered_json to_value(const Settings& s) {
    OrderedJson o = OrderedJson::object();
    o["version"] = s.version;
    o["auto_cleanup"] = s.auto_cleanup;
    o["tones"] = write_four(s.tones);
    o["hotkeys"] = OrderedJson::object();
    o["hotkeys"]["dictate"] = s.hotkeys.dictate;
    o["hotkeys"]["command"] = s.hotkeys.command;
    o["hotkeys"]["edit"] = s.hotkeys.edit;
    o["hotkeys"]["handsfree"] = s.hotkeys.handsfree;
    OrderedJson langs = OrderedJson::object();
    langs["languages"] = s.languages.languages;
    if (!s.languages.input.empty()) langs["input"] = s.languages.input;
    langs["output_default"] = s.languages.output_default;
    langs["output_by_mode"] = write_four(s.languages.output_by_mode);
    o["languages"] = std::move(langs);
    o["clipboard"] = OrderedJson::object();
    o["clipboard"]["restore_delay_ms"] = s.clipboard.restore_delay_ms;
    OrderedJson audio = OrderedJson::object();
    audio["input_device"] = s.audio.input_device;
    audio["prompt_on_new_device"] = s.audio.prompt_on_new_device;
    audio["ignored_devices"] = s.audio.ignored_devices;
    o["audio"] = std::move(audio);
    o["pill"] = OrderedJson::object();
    o["pill"]["edge"] = s.pill.edge;
    o["pill"]["offset"] = s.pill.offset;
    OrderedJson data = OrderedJson::object();
    data["storage_mode"] = s.data.storage_mode;
    data["lock_on_signout"] = s.data.lock_on_signout;
    data["sync_dictionary"] = s.data.sync_dictionary;
    data["sync_snippets"] = s.data.sync_snippets;
    data["sync_history"] = s.data.sync_history;
    o["data"] = std::move(data);
    o["learning"] = OrderedJson::object();
    o["learning"]["auto_learn"] = s.learning.auto_learn;
    OrderedJson voice = OrderedJson::object();
    voice["routing"] = s.voice.routing;
    voice["model_tier"] = s.voice.model_tier;
    voice["connectors"] = s.voice.connectors;
    o["voice"] = std::move(voice);
    o["streaming"] = s.streaming;
    o["onboarded"] = s.onboarded;
    o["spoken_return_explained"] = s.spoken_return_explained;
    o["interests"] = s.interests;
    return o;
}

std::string to_file_text(const Settings& s) { return json_util::to_pretty(to_value(s)); }
std::string ipc_body(const Settings& s) { return json_util::to_compact(to_value(s)); }

std::expected<fs::path, std::string> settings_path(const fs::path& data_dir) {
    if (data_dir.empty()) return std::unexpected("no app data dir: the application data directory is unknown");
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return std::unexpected(diag::os_error(ec.value()));
    return data_dir / "settings.json";
}

Settings load(const fs::path& data_dir) {
    Settings s;
    auto path = settings_path(data_dir);
    if (path) {
        auto read = store::read_json<Settings>(*path, from_file_text);
        if (!read) {
            diag::err("[settings] " + read.error() +
                      " \xE2\x80\x94 using defaults; recover from the .corrupt file if needed");
        } else if (*read) {
            s = std::move(**read);
        }
    }

    // An older file kept one spoken language in `languages.input`.
    if (!s.languages.input.empty()) {
        std::string legacy = std::move(s.languages.input);
        s.languages.input.clear();
        if (s.languages.languages.empty() && legacy != "auto") {
            if (auto code = languages::normalise(legacy)) {
                s.languages.languages = {*code};
                diag::out("[settings] migrated spoken language '" + legacy + "' \xE2\x86\x92 set [" + *code + "]");
            } else {
                diag::err("[settings] legacy spoken language '" + legacy +
                          "' is not in the catalogue \xE2\x80\x94 using auto");
            }
        }
    }
    s.version = 3;
    return s;
}

std::expected<void, std::string> save(const fs::path& data_dir, const Settings& s) {
    auto path = settings_path(data_dir);
    if (!path) return std::unexpected(path.error());
    return store::atomic_write(*path, to_file_text(s));
}

std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(cycle_mutex); }

std::expected<Settings, std::string> update(const fs::path& data_dir, const std::function<void(Settings&)>& change) {
    auto guard = lock();
    Settings s = load(data_dir);
    change(s);
    auto saved = save(data_dir, s);
    if (!saved) return std::unexpected(saved.error());
    return s;
}

std::string get_settings(const fs::path& data_dir) { return ipc_body(load(data_dir)); }

std::expected<void, std::string> set_settings(const fs::path& data_dir, const nlohmann::json& value) {
    auto s = from_value(value);
    if (!s) return std::unexpected(s.error());
    auto guard = lock();
    return save(data_dir, *s);
}

}  // namespace settings
