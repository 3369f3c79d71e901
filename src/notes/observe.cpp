#include "notes/observe.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "framework/lifeline.hpp"
#include "os/accessibility.hpp"
#include "platform/ax.hpp"
#include "platform/running_apps.hpp"

using namespace std::chrono_literals;

namespace notes::observe {

namespace {

constexpr std::array<std::string_view, 10> ROLE_WORDS{
    "host",      "guest",     "co-host",      "attendee",      "organizer",
    "organiser", "presenter", "co-organizer", "meeting guest", "meeting organizer"};
constexpr std::array<std::string_view, 14> STATE_WORDS{"muted",
                                                       "pinned",
                                                       "unmuted",
                                                       "speaking",
                                                       "video is on",
                                                       "video is off",
                                                       "is speaking",
                                                       "hand raised",
                                                       "spotlighted",
                                                       "myself video",
                                                       "camera is on",
                                                       "camera is off",
                                                       "has context menu",
                                                       "context menu is available"};
constexpr std::array<std::string_view, 10> NAME_SUFFIXES{"(host)",      "(co-host)",  "(cohost)",     "(guest)",
                                                         "(you)",       "(me)",       "(presenting)", "(meeting host)",
                                                         "(organizer)", "(organiser)"};
constexpr std::array<std::string_view, 4> BROWSERS{"com.google.Chrome", "com.microsoft.edgemac", "com.brave.Browser",
                                                   "company.thebrowser.Browser"};

bool is_keyword(std::string_view piece) {
    const std::string lower = text_util::ascii_lower(piece);
    return std::find(ROLE_WORDS.begin(), ROLE_WORDS.end(), lower) != ROLE_WORDS.end() ||
           std::find(STATE_WORDS.begin(), STATE_WORDS.end(), lower) != STATE_WORDS.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pieces of `s` between commas, trimmed, empty ones dropped.
std::vector<std::string> comma_pieces(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= s.size();) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        const std::string_view piece = text_util::trim_white_space(s.substr(at, comma - at));
        if (!piece.empty()) out.emplace_back(piece);
        at = comma + 1;
    }
    return out;
}

// `s` without the characters ",", "•" and "·" at either end.
std::string_view trim_bullets(std::string_view s) {
    constexpr std::array<std::string_view, 3> BULLETS{",", "\u2022", "\u00b7"};
    for (bool more = true; more;) {
        more = false;
        for (std::string_view b : BULLETS) {
            if (s.starts_with(b)) {
                s.remove_prefix(b.size());
                more = true;
            }
            if (s.ends_with(b)) {
                s.remove_suffix(b.size());
                more = true;
            }
        }
    }
    return s;
}

std::vector<std::string> window_texts(int pid) {
    const platform::ax::ElementRef app = platform::ax::current().application(pid);
    if (!app) return {};
    return accessibility::ax_window_titles(app);
}

}  // namespace

std::string_view platform_name(Platform p) {
    switch (p) {
        case Platform::zoom: return "zoom";
        case Platform::teams: return "teams";
        case Platform::meet: return "google_meet";
        case Platform::none: break;
    }
    return "none";
}

Selectors Selectors::for_platform(Platform p) {
    switch (p) {
        case Platform::meet:
            return {split_env("CORVOLIN_MEET_MARKER_CLASSES", {"kssMZb"}),
                    split_env("CORVOLIN_MEET_TILE_CLASSES", {"oZRSLe"})};
        // Zoom and Teams windows are read through their labels: their class
        // variables would take no part.
        case Platform::zoom:
        case Platform::teams:
        case Platform::none: break;
    }
    return {};
}

std::vector<std::string> split_env(const char* variable, std::vector<std::string> defaults) {
    const char* value = std::getenv(variable);
    if (!value || text_util::trim_white_space(value).empty()) return defaults;
    return comma_pieces(value);
}

std::optional<std::string> normalise_name(std::string_view text) {
    // Words split at runs of white space (a no-break space is one), joined by one space.
    std::string joined;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto d = text_util::decode_utf8_strict(text.substr(i));
        const std::size_t len = d ? d->len : 1;
        if (d && text_util::is_white_space(d->cp))
            flush();
        else
            word.append(text.substr(i, len));
        i += len;
    }
    flush();
    std::string_view s = joined;
    for (bool changed = true; changed;) {
        changed = false;
        const std::string lower = text_util::ascii_lower(s);
        for (std::string_view suffix : NAME_SUFFIXES)
            if (lower.ends_with(suffix)) {
                s = text_util::trim_white_space(s.substr(0, s.size() - suffix.size()));
                changed = true;
                break;
            }
    }
    s = text_util::trim_white_space(trim_bullets(s));
    if (s.empty() || (s.front() == '(' && s.back() == ')')) return std::nullopt;
    return std::string(s);
}

std::optional<std::pair<std::string, Described>> parse_described(std::string_view label) {
    const std::vector<std::string> pieces = comma_pieces(label);
    if (pieces.size() < 2) return std::nullopt;
    std::size_t at = 0;
    while (at < pieces.size() && is_keyword(pieces[at])) ++at;
    if (at + 1 >= pieces.size()) return std::nullopt;  // no name, or nothing after it
    for (std::size_t i = at + 1; i < pieces.size(); ++i)
        if (!is_keyword(pieces[i])) return std::nullopt;
    auto name = normalise_name(pieces[at]);
    if (!name) return std::nullopt;
    Described d;
    for (std::size_t i = at + 1; i < pieces.size(); ++i)
        if (text_util::ascii_lower(pieces[i]) == "muted") d.muted = true;
    d.speaking = contains(text_util::ascii_lower(label), "speaking");
    for (std::size_t i = 0; i < at; ++i)
        if (text_util::ascii_lower(pieces[i]) == "myself video") d.is_self = true;
    return std::pair{std::move(*name), d};
}

Observation from_labels(const std::vector<std::string>& labels) {
    std::map<std::string, Described> people;
    for (const auto& label : labels) {
        auto parsed = parse_described(label);
        if (!parsed) continue;
        auto [it, fresh] = people.try_emplace(parsed->first, parsed->second);
        if (fresh) continue;
        it->second.muted = it->second.muted && parsed->second.muted;
        it->second.speaking = it->second.speaking || parsed->second.speaking;
        it->second.is_self = it->second.is_self || parsed->second.is_self;
    }
    Observation o;
    for (const auto& [name, d] : people) {
        o.participants.push_back(name);
        if (d.speaking) o.speaking.push_back(name);
        if (d.muted) o.muted.push_back(name);
        if (d.is_self && !o.self_name) o.self_name = name;
    }
    if (o.speaking.empty()) {
        // Nobody marked: the one unmuted participant other than the user talks.
        std::vector<std::string> open;
        for (const auto& [name, d] : people)
            if (!d.muted && !d.is_self && name != o.self_name) open.push_back(name);
        if (open.size() == 1) o.speaking = open;
    }
    return o;
}

bool is_meet_address(std::string_view text) {
    for (std::size_t at = text.find(MEET_HOST); at != std::string_view::npos; at = text.find(MEET_HOST, at + 1)) {
        std::string_view rest = text.substr(at + MEET_HOST.size());
        if (rest.empty() || rest == "/") continue;
        bool reserved = false;
        for (std::string_view p : {"/new", "/home", "/landing", "/_meet", "/about"})
            if (rest.starts_with(p)) reserved = true;
        if (reserved) continue;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::string_view code = rest.substr(0, rest.find_first_of("?# "));
        const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (code.size() >= 3 && plain) return true;
    }
    return false;
}

bool native_is_in_call(int pid, const std::vector<std::string>& markers) {
    for (const auto& text : window_texts(pid)) {
        const std::string lower = unicode::to_lower(text);
        if (contains(lower, "calendar") || contains(lower, "chat |") || contains(lower, "settings")) continue;
        for (const auto& m : markers)
            if (contains(lower, m)) return true;
    }
    return false;
}

Detected detect_platform() {
    std::optional<int> browser;
    for (const auto& app : platform::apps::current().list()) {
        const std::string& id = app.bundle_id;
        if (id.empty()) continue;
        if (id.starts_with("us.zoom.xos")) {
            if (native_is_in_call(app.pid, {"zoom meeting", "zoom workplace meeting"}))
                return {Platform::zoom, app.pid};
        } else if (id.starts_with("com.microsoft.teams")) {
            if (native_is_in_call(app.pid, {"meeting with", "meeting in", "| meeting"}))
                return {Platform::teams, app.pid};
        } else if (!browser) {
            for (std::string_view b : BROWSERS)
                if (id.starts_with(b)) browser = app.pid;
        }
    }
    if (browser)
        for (const auto& text : window_texts(*browser))
            if (is_meet_address(unicode::to_lower(text))) return {Platform::meet, *browser};
    return {};
}

std::optional<Observation> observe(Platform platform, int pid, const Selectors& selectors) {
    const platform::ax::ElementRef app = platform::ax::current().application(pid);
    if (!app) return std::nullopt;
    if (platform == Platform::teams || platform == Platform::meet) accessibility::ax_enable_manual(app);
    if (platform == Platform::zoom || platform == Platform::teams)
        return from_labels(accessibility::ax_collect_labels(app, 4000));
    Observation o;
    if (platform != Platform::meet) return o;
    const accessibility::TileScan scan = accessibility::ax_collect_tiles(app, selectors.markers, selectors.tiles);
    auto add_once = [](std::vector<std::string>& list, const std::string& name) {
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    };
    for (const auto& tile : scan.tiles) {
        auto name = normalise_name(tile.name);
        if (!name) continue;
        add_once(o.participants, *name);
        if (tile.speaking) add_once(o.speaking, *name);
    }
    if (scan.self_name) o.self_name = normalise_name(*scan.self_name);
    return o;
}

clk::Duration poll_sleep(clk::Duration reading, unsigned idle) {
    const clk::Duration floor = idle <= 7 ? clk::Duration(250ms) : clk::Duration(1200ms);
    return std::max(reading * 6, floor);
}

Poller::Poller(std::shared_ptr<Shared> shared, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes)
    : shared_(std::move(shared)), audio_bytes_(std::move(audio_bytes)), last_detection_(clk::now() - 10s) {}

clk::Duration Poller::cycle() {
    auto rise = [this] {
        if (idle_ < std::numeric_limits<unsigned>::max()) ++idle_;
    };
    if (platform_ == Platform::none || clk::now() - last_detection_ >= 10s) {
        const Detected found = detect_platform();
        last_detection_ = clk::now();
        if (found.platform == Platform::none) {
            if (platform_ != Platform::none) {
                std::lock_guard lock(shared_->platform_mutex);
                shared_->platform = Platform::none;
            }
            platform_ = Platform::none;
            pid_ = 0;
            rise();
            return poll_sleep(clk::Duration(0), idle_);
        }
        if (found.platform != platform_)
            diag::out("[observe] watching " + std::string(platform_name(found.platform)) + " for speaker names");
        platform_ = found.platform;
        pid_ = found.pid;
        std::lock_guard lock(shared_->platform_mutex);
        shared_->platform = platform_;
    }
    const clk::MonoTime started = clk::now();
    const Selectors selectors = Selectors::for_platform(platform_);
    const std::optional<Observation> reading = observe(platform_, pid_, selectors);
    const clk::Duration took = clk::now() - started;
    if (reading) {
        const std::uint64_t t_ms = audio_bytes_ ? audio_bytes_->load(std::memory_order_acquire) / 32 : 0;
        bool changed = false;
        {
            std::lock_guard lock(shared_->log_mutex);
            changed = shared_->log.observe(t_ms, *reading);
        }
        if (changed)
            idle_ = 0;
        else
            rise();
    }
    return poll_sleep(took, idle_);
}

void poll_loop(std::shared_ptr<Shared> shared, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes) {
    Poller poller(shared, std::move(audio_bytes));
    while (!shared->stop.load(std::memory_order_acquire)) clk::sleep_for(poller.cycle());
}

Polling Polling::start(framework::App& app, std::shared_ptr<const std::atomic<std::uint64_t>> audio_bytes) {
    auto shared = std::make_shared<Shared>();
    lifeline::start(
        app, "observe",
        [shared, audio_bytes](const std::shared_ptr<lifeline::Lifeline>& line) {
            auto wake = line->interrupt();
            Poller poller(shared, audio_bytes);
            while (!shared->stop.load(std::memory_order_acquire) && line->alive())
                if (!clk::sleep_for(poller.cycle(), *wake)) return;
        },
        lifeline::Span::application);
    return Polling(std::move(shared));
}

Platform Polling::platform() const {
    std::lock_guard lock(shared_->platform_mutex);
    return shared_->platform;
}

Log Polling::finish() {
    shared_->stop.store(true, std::memory_order_release);
    std::lock_guard lock(shared_->log_mutex);
    Log out = std::move(shared_->log);
    shared_->log = Log{};
    return out;
}

}  // namespace notes::observe
