#include "notes/detect.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "notes/observe.hpp"
#include "platform/mic_clients.hpp"
#include "platform/workspace.hpp"

using namespace std::chrono_literals;

namespace meeting {

namespace {

// Wakes the pass-through thread when the pill shows: while it is hidden the
// thread sleeps instead of ticking.
clk::WakeSlot passthrough_wake;

}  // namespace

// ---- The pill window.

void set_hit_bounds(std::optional<HitRect> rect) {
    std::lock_guard lock(HIT.mutex);
    HIT.rect = rect;
}

PhysicalPoint pill_position(int monitor_x, int monitor_y, int monitor_width, int window_width) {
    return {monitor_x + (monitor_width - window_width) / 2, monitor_y + 12};
}

Area clickable_area(int window_x, int window_y, double scale, const HitRect& rect) {
    const double left = window_x + scale * rect.x, top = window_y + scale * rect.y;
    return {left, top, left + scale * rect.width, top + scale * rect.height};
}

std::vector<framework::InputRect> pill_shape(const std::optional<HitRect>& rect) {
    if (!rect) return {};
    const double x0 = std::floor(rect->x), y0 = std::floor(rect->y);
    const double x1 = std::ceil(rect->x + rect->width), y1 = std::ceil(rect->y + rect->height);
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)}};
}

void show_pill(framework::App& app) {
    framework::Window* w = app.window("meetingpill");
    if (!w) return;
    if (const auto screen = platform::workspace::primary_screen()) {
        const framework::PhysicalSize size = w->outer_size();
        const PhysicalPoint at = pill_position(screen->frame.x, screen->frame.y, screen->frame.width, size.width);
        double scale = w->scale_factor();
        if (!(scale > 0)) scale = 1.0;
        w->set_position({at.x / scale, at.y / scale});
    }
    set_hit_bounds(std::nullopt);
    w->set_ignore_cursor_events(true);
    PILL_VISIBLE.store(true, std::memory_order_release);
    passthrough_wake.fire();
    w->show();
    w->set_always_on_top(true);
}

void hide_pill(framework::App& app) {
    framework::Window* w = app.window("meetingpill");
    if (!w) return;
    PILL_VISIBLE.store(false, std::memory_order_release);
    set_hit_bounds(std::nullopt);
    w->hide();
}

void set_detect_pill(framework::App& app, bool visible) {
    app.run_on_main([&app, visible] {
        if (visible)
            show_pill(app);
        else
            hide_pill(app);
    });
}

bool PassThrough::tick(const std::optional<Area>& area, const std::optional<std::pair<double, double>>& cursor) {
    const bool inside = area && cursor && area->left <= cursor->first && cursor->first <= area->right &&
                        area->top <= cursor->second && cursor->second <= area->bottom;
    if (inside) {
        outside_ = 0;
    } else if (outside_ < std::numeric_limits<std::uint32_t>::max()) {
        ++outside_;
    }
    take_ = inside || outside_ <= 2;
    if (last_ && *last_ == take_) return false;
    last_ = take_;
    return true;
}

void passthrough_loop(const std::shared_ptr<lifeline::Lifeline>& line) {
    // Fired when the application goes and when the pill shows.
    auto wake = line->interrupt();
    passthrough_wake.set(wake);
    // The pointer is read on a connection of its own, not through the main
    // loop; made when the pill first shows.
    std::unique_ptr<platform::workspace::PointerReader> reader;
    PassThrough state;
    // The shape last set while taking the pointer: a new box is sent too.
    std::optional<HitRect> shaped;
    for (;;) {
        // A hidden pill has nothing to switch: the thread waits for it to show.
        if (!PILL_VISIBLE.load(std::memory_order_acquire)) {
            state.reset();
            clk::sleep_for(std::chrono::minutes(10), *wake);
            if (!line->alive()) return;
            continue;
        }
        clk::sleep_for(50ms, *wake);
        if (!line->alive()) return;
        if (!PILL_VISIBLE.load(std::memory_order_acquire)) continue;
        std::optional<HitRect> rect;
        {
            std::lock_guard lock(HIT.mutex);
            rect = HIT.rect;
        }
        std::optional<Area> area;
        bool have_window = false;
        line->with([&](framework::App& app) {
            framework::Window* w = app.window("meetingpill");
            if (!w) return;
            have_window = true;
            const double scale = w->scale_factor();
            const framework::PhysicalPosition at = w->outer_position();
            if (rect && scale > 0) area = clickable_area(at.x, at.y, scale, *rect);
        });
        if (!have_window) continue;
        std::optional<std::pair<double, double>> cursor;
        if (!reader) reader = platform::workspace::current().pointer_reader();
        if (auto p = reader->read()) cursor = std::pair{p->x, p->y};
        const bool changed = state.tick(area, cursor);
        if (!changed && !(state.take() && rect != shaped)) continue;
        const bool take = state.take();
        shaped = take ? rect : std::nullopt;
        // Taking the pointer means taking it over the declared box only; the
        // rest of the window keeps letting clicks through.
        line->post([take, rect](framework::App& app) {
            framework::Window* w = app.window("meetingpill");
            if (!w) return;
            if (!take)
                w->set_ignore_cursor_events(true);
            else if (rect)
                w->set_input_region(pill_shape(rect));
            else
                w->set_ignore_cursor_events(false);
        });
    }
}

void spawn_passthrough(framework::App& app) {
    lifeline::start(app, "meeting-pill-passthrough", passthrough_loop, lifeline::Span::application);
}

void open_notetaker(framework::App& app) {
    set_detect_pill(app, false);
    app.run_on_main([&app] {
        if (framework::Window* main = app.window("main")) {
            main->show();
            main->unminimize();
            main->set_focus();
        }
        app.emit("meeting:open-notetaker", nullptr);
    });
}

namespace imp {

namespace {

// This application and other dictation or recording tools.
constexpr std::array<std::string_view, 10> EXCLUDED{"com.corvolin.app",
                                                    "com.corvonote.ai",
                                                    "com.raycast.macos",
                                                    "com.microsoft.vscode",
                                                    "dev.warp.warp-stable",
                                                    "com.descript.beachcube",
                                                    "com.electron.corvo-flow",
                                                    "com.goodsnooze.macwhisper",
                                                    "com.superduper.superwhisper",
                                                    "com.prakashjoshipax.voiceink"};

constexpr std::array<std::string_view, 10> KNOWN_PREFIXES{"us.zoom.xos",
                                                          "com.microsoft.teams",
                                                          "com.tinyspeck.slackmacgap",
                                                          "com.cisco.webexmeetingsapp",
                                                          "com.webex.meetingmanager",
                                                          "com.hnc.discord",
                                                          "com.skype.skype",
                                                          "com.apple.facetime",
                                                          "net.whatsapp.whatsapp",
                                                          "com.facebook.archon"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> NAMES{{
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams", "Microsoft Teams"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.google.chrome", "Google Chrome"},
    {"com.google.chrome.beta", "Google Chrome"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.brave.browser", "Brave"},
    {"company.thebrowser.browser", "Arc"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.hnc.discord", "Discord"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"com.webex.meetingmanager", "Webex"},
    {"net.whatsapp.whatsapp", "WhatsApp"},
    {"com.facebook.archon", "Messenger"},
    {"com.skype.skype", "Skype"},
    {"com.apple.facetime", "FaceTime"},
}};

constexpr auto QUIET = std::chrono::seconds(300);
constexpr clk::Duration TICK = std::chrono::milliseconds(700);

}  // namespace

std::vector<std::string> active_mic_apps() {
    std::vector<std::string> out;
    for (auto& id : platform::mic_clients::current().holding()) {
        if (id.empty()) continue;
        const std::string lower = text_util::ascii_lower(id);
        if (lower.starts_with("com.apple.") && lower != "com.apple.facetime") continue;
        if (std::find(EXCLUDED.begin(), EXCLUDED.end(), lower) != EXCLUDED.end()) continue;
        if (std::find(out.begin(), out.end(), id) != out.end()) continue;
        out.push_back(std::move(id));
    }
    return out;
}

bool is_known_meeting_app(std::string_view bundle_id) {
    const std::string lower = text_util::ascii_lower(bundle_id);
    return std::any_of(KNOWN_PREFIXES.begin(), KNOWN_PREFIXES.end(),
                       [&](std::string_view p) { return lower.starts_with(p); });
}

std::string friendly_name(std::string_view bundle_id) {
    const std::string lower = text_util::ascii_lower(bundle_id);
    for (const auto& [id, name] : NAMES)
        if (lower == id) return std::string(name);
    const auto dot = bundle_id.rfind('.');
    std::string part(dot == std::string_view::npos ? bundle_id : bundle_id.substr(dot + 1));
    if (part.empty()) return std::string(bundle_id);
    std::replace(part.begin(), part.end(), '-', ' ');
    std::replace(part.begin(), part.end(), '_', ' ');
    const text_util::Decoded first = text_util::decode_utf8_lenient(part);
    return unicode::upper_char(first.cp) + part.substr(first.len);
}

Detector::Detector(std::function<std::vector<std::string>()> list, std::function<bool()> in_call)
    : list_(std::move(list)), in_call_(std::move(in_call)), last_wall_(clk::wall_now()) {}

void Detector::tick(const std::atomic<bool>& enabled, const std::atomic<bool>& paused, CurrentDetection& current,
                    const Effects& effects) {
    const clk::WallTime wall = clk::wall_now();
    const clk::WallTime before = std::exchange(last_wall_, wall);
    idle_ = false;
    auto forget_holds = [this] {
        first_seen_.clear();
        announced_.clear();
        held_before_ = false;
    };
    if (wall - before > 20s || wall < before) {
        diag::out("[meeting] woke from sleep — re-arming detection");
        forget_holds();
        return;
    }
    if (!enabled.load(std::memory_order_acquire) || paused.load(std::memory_order_acquire)) {
        forget_holds();
        return;
    }
    const std::vector<std::string> apps = list_();
    const clk::MonoTime now = clk::now();
    auto listed = [&](const std::string& id) { return std::find(apps.begin(), apps.end(), id) != apps.end(); };
    std::erase_if(first_seen_, [&](const auto& e) { return !listed(e.first); });
    std::erase_if(announced_, [&](const auto& e) { return !listed(e.first); });
    for (const auto& id : apps) {
        if (auto q = quiet_until_.find(id); q != quiet_until_.end() && q->second > now) continue;
        const clk::MonoTime first = first_seen_.try_emplace(id, now).first->second;
        const auto held = now - first;
        if (held < 1500ms) continue;
        const auto threshold = is_known_meeting_app(id) || in_call_() ? clk::Duration(1500ms) : clk::Duration(8s);
        if (held < threshold) continue;
        if (announced_.contains(id)) continue;
        announced_[id] = now;
        quiet_until_[id] = now + QUIET;
        MicDetectedInfo info{id, friendly_name(id)};
        {
            std::lock_guard lock(current.mutex);
            current.info = info;
        }
        if (effects.detected) effects.detected(info);
    }
    if (apps.empty() && held_before_) {
        {
            std::lock_guard lock(current.mutex);
            current.info.reset();
        }
        if (effects.ended) effects.ended();
    }
    held_before_ = !apps.empty();
    idle_ = apps.empty();
}

void Detector::skipped(std::int64_t n) {
    if (n > 0) last_wall_ += n * TICK;
}

void detect_loop(const std::shared_ptr<lifeline::Lifeline>& line, std::shared_ptr<std::atomic<bool>> enabled,
                 std::shared_ptr<std::atomic<bool>> paused, std::shared_ptr<CurrentDetection> current) {
    auto wake = line->interrupt();
    Detector detector(active_mic_apps,
                      [] { return notes::observe::detect_platform().platform != notes::observe::Platform::none; });
    Effects effects;
    effects.detected = [&line](const MicDetectedInfo& info) {
        line->with([&](framework::App& app) {
            app.emit("meeting:detected", to_json(info));
            set_detect_pill(app, true);
        });
    };
    effects.ended = [&line] {
        line->with([](framework::App& app) {
            app.emit("meeting:ended", nullptr);
            set_detect_pill(app, false);
        });
    };
    clk::MonoTime last_tick = clk::now();
    clk::Duration sleep = TICK;
    while (clk::sleep_for(sleep, *wake)) {
        if (!line->alive()) return;
        detector.tick(*enabled, *paused, *current, effects);
        last_tick = clk::now();
        sleep = TICK;
        if (!detector.idle()) continue;
        // Nothing holds the microphone: until the server says otherwise,
        // each tick would find the same. The wait ends at a change; the next
        // tick comes on the beat the skipped ones kept.
        const auto waited = platform::mic_clients::current().wait_for_change(*wake);
        if (waited == platform::mic_clients::MicClients::Wait::interrupted) return;
        if (waited == platform::mic_clients::MicClients::Wait::unavailable) continue;
        const clk::Duration since = clk::now() - last_tick;
        const std::int64_t beats = since / TICK;
        detector.skipped(beats);
        sleep = (beats + 1) * TICK - since;
    }
}

void spawn(framework::App& app, std::shared_ptr<std::atomic<bool>> enabled, std::shared_ptr<std::atomic<bool>> paused,
           std::shared_ptr<CurrentDetection> current) {
    lifeline::start(
        app, "meeting-detect",
        [enabled, paused, current](const std::shared_ptr<lifeline::Lifeline>& line) {
            detect_loop(line, enabled, paused, current);
        },
        lifeline::Span::application);
}

}  // namespace imp

}  // namespace meeting
