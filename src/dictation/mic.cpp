#include "dictation/mic.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "events/events.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "platform/audio.hpp"
#include "store/settings.hpp"

namespace mic {

KnownInputs KNOWN_INPUTS;
LastEffective LAST_EFFECTIVE;
std::atomic<bool> CHECKING{false};

namespace {

// The watcher thread's wake: the listener fires it, so that the thread sleeps
// while no device comes or goes.
clk::WakeSlot watcher_wake;

}  // namespace

namespace watch {
std::atomic<bool> CHANGED{false};
void on_devices_changed() {
    CHANGED.store(true);
    watcher_wake.fire();
}
}  // namespace watch

namespace {

using std::chrono::milliseconds;

std::string trimmed(std::string_view s) { return std::string(text_util::trim_white_space(s)); }

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::optional<std::string> default_name() {
    auto def = platform::audio::current().default_input_device();
    if (!def || !def->name) return std::nullopt;
    return def->name;
}

}  // namespace

nlohmann::ordered_json to_json(const InputDevice& device) {
    nlohmann::ordered_json j;
    j["name"] = device.name;
    j["is_default"] = device.is_default;
    return j;
}

nlohmann::ordered_json to_json(const std::vector<InputDevice>& devices) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& d : devices) list.push_back(to_json(d));
    return list;
}

nlohmann::ordered_json to_json(const MicAvailable& available) {
    nlohmann::ordered_json j;
    j["name"] = available.name;
    j["current"] = available.current ? nlohmann::ordered_json(*available.current) : nlohmann::ordered_json(nullptr);
    j["devices"] = to_json(available.devices);
    return j;
}

std::expected<std::vector<std::string>, std::string> input_names() {
    auto devices = platform::audio::current().input_devices();
    if (!devices) return std::unexpected(devices.error());
    std::vector<std::string> names;
    for (auto& d : *devices)
        if (d.name) names.push_back(std::move(*d.name));
    return names;
}

std::optional<std::string> effective_from(std::string_view preferred, const std::vector<std::string>& names) {
    const std::string wanted = trimmed(preferred);
    if (!wanted.empty() && contains(names, wanted)) return wanted;
    return default_name();
}

void remember_effective(const settings::Settings& settings, const std::vector<std::string>& names) {
    auto effective = effective_from(settings.audio.input_device, names);
    std::lock_guard lock(LAST_EFFECTIVE.mutex);
    LAST_EFFECTIVE.name = std::move(effective);
}

void start_watching(framework::App& app) {
    const std::vector<std::string> names = input_names().value_or(std::vector<std::string>{});
    const settings::Settings s = settings::load(app.data_dir());
    {
        std::lock_guard lock(KNOWN_INPUTS.mutex);
        KNOWN_INPUTS.names = names;
    }
    remember_effective(s, names);
    diag::out("[mic] baseline: " + std::to_string(names.size()) + " input(s), using '" +
              effective_from(s.audio.input_device, names).value_or("?") + "'");
    if (!platform::audio::current().add_device_listener(watch::on_devices_changed)) {
        diag::err(
            "[mic] could not register the CoreAudio listener — new mics will only be detected after your next "
            "dictation");
        return;
    }
    diag::out("[mic] CoreAudio hot-plug listener active (no polling)");
    // For the life of the application: it ends with it.
    lifeline::start(
        app, "mic-watch",
        [](const std::shared_ptr<lifeline::Lifeline>& line) {
            // Fired by the listener and when the application goes.
            auto wake = line->interrupt();
            watcher_wake.set(wake);
            // Sleeps until `until`: a wake by the listener does not cut it
            // short. False once the application has gone.
            auto sleep_until = [&](clk::MonoTime until) {
                for (clk::MonoTime now = clk::now(); now < until; now = clk::now())
                    if (!clk::sleep_for(until - now, *wake) && !line->alive()) return false;
                return line->alive();
            };
            // The flag is read on a beat of 750 ms from the start, but only
            // after the listener said something changed: while nothing does,
            // the thread sleeps instead of looking every beat.
            constexpr milliseconds beat(750);
            const clk::MonoTime start = clk::now();
            for (;;) {
                while (!watch::CHANGED.load()) {
                    if (!clk::sleep_for(std::chrono::hours(1), *wake) && !line->alive()) return;
                }
                if (!sleep_until(start + ((clk::now() - start) / beat + 1) * beat)) return;
                if (!watch::CHANGED.exchange(false)) continue;
                if (!sleep_until(clk::now() + milliseconds(600))) return;
                diag::out("[mic] device list changed — checking for new inputs");
                if (!line->with([](framework::App& a) { tick(a); })) return;
            }
        },
        lifeline::Span::application);
}

void check_after_dictation(framework::App& app) {
    if (CHECKING.exchange(true)) return;
    lifeline::start(app, "mic-check", [](const std::shared_ptr<lifeline::Lifeline>& line) {
        clk::sleep_for(milliseconds(400));
        line->with([](framework::App& a) { tick(a); });
        CHECKING.store(false);
    });
}

void tick(framework::App& app) {
    auto listed = input_names();
    if (!listed || listed->empty()) return;
    const std::vector<std::string>& names = *listed;
    const settings::Settings s = settings::load(app.data_dir());

    std::optional<std::string> before;
    {
        std::lock_guard lock(LAST_EFFECTIVE.mutex);
        before = LAST_EFFECTIVE.name;
    }
    if (!before) before = effective_from(s.audio.input_device, names);

    std::vector<std::string> fresh;
    {
        std::unique_lock lock(KNOWN_INPUTS.mutex);
        if (!KNOWN_INPUTS.names) {
            KNOWN_INPUTS.names = names;
            lock.unlock();
            remember_effective(s, names);
            return;
        }
        for (const auto& n : names)
            if (!contains(*KNOWN_INPUTS.names, n)) fresh.push_back(n);
        KNOWN_INPUTS.names = names;
    }
    if (fresh.empty() || !s.audio.prompt_on_new_device) {
        remember_effective(s, names);
        return;
    }
    const std::string preference = trimmed(s.audio.input_device);
    for (const auto& name : fresh) {
        const std::string t = trimmed(name);
        if (t.empty() || (!preference.empty() && preference == t) || contains(s.audio.ignored_devices, t)) continue;
        diag::out("[mic] new input '" + name + "' detected (was using '" + before.value_or("?") +
                  "') — asking the user");
        events::send(app, "mic:available", to_json(MicAvailable{name, before, list_input_devices()}));
        return;
    }
    remember_effective(s, names);
}

std::vector<InputDevice> list_input_devices() {
    auto devices = platform::audio::current().input_devices();
    if (!devices) return {};
    const std::optional<std::string> def = default_name();
    std::vector<InputDevice> out;
    for (auto& d : *devices)
        if (d.name) out.push_back(InputDevice{*d.name, def && *def == *d.name});
    return out;
}

std::expected<void, std::string> set_input_device(framework::App& app, std::string_view name) {
    const std::string chosen = trimmed(name);
    auto saved = settings::update(app.data_dir(), [&](settings::Settings& s) {
        std::erase(s.audio.ignored_devices, chosen);
        s.audio.input_device = chosen;
    });
    if (!saved) return std::unexpected(saved.error());
    diag::out(chosen.empty() ? std::string("[mic] input set to system default")
                             : "[mic] input set to '" + chosen + "'");
    return {};
}

std::expected<void, std::string> keep_input_device(framework::App& app, std::string_view declined,
                                                   std::string_view keep) {
    const std::string no = trimmed(declined);
    const std::string yes = trimmed(keep);
    auto saved = settings::update(app.data_dir(), [&](settings::Settings& s) {
        if (!no.empty() && !contains(s.audio.ignored_devices, no)) s.audio.ignored_devices.push_back(no);
        if (!yes.empty()) s.audio.input_device = yes;
    });
    if (!saved) return std::unexpected(saved.error());
    diag::out("[mic] declined '" + no + "' — pinned '" + yes + "' so macOS can't switch us");
    return {};
}

}  // namespace mic
