// Desks for the tests that run takes on the headless application.
// TakeDesk: what every such test stands on: its own data directory, no helper
// programs on the PATH (no osascript, no focus-probe), a fake keyring, the
// account service on loopback, a scripted clipboard and keyboard, a virtual
// clock that advances through every wait, and the diagnostics captured.
// RedoDesk, for command mode and regenerate: a TakeDesk whose application's
// pill page listens to the dictation events and whose ⌘C copies the
// "selection" set here.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/auth.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "dictation/dictation_state.hpp"
#include "framework/headless/headless.hpp"
#include "os/clipboard.hpp"
#include "peers/account_service.hpp"
#include "platform/backends.hpp"
#include "platform/fake/keys_fake.hpp"
#include "platform/fake/pasteboard_fake.hpp"
#include "platform/keys.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

namespace redo_desk {

using Json = nlohmann::json;
using peers::AccountService;
using peers::Reply;
using platform::keys::FakeKeys;
using platform::pasteboard::FakePasteboard;
using Post = FakeKeys::Post;

inline constexpr const char* TOKEN = "tok.redo-secret-3";

// A pill state as the page heard it: {state, detail or "(null)"}.
using PillStep = std::pair<std::string, std::string>;

// One second of a speech-like take: quiet, 0.6 s of a tone whose loudness
// changes every frame, quiet.
inline std::vector<float> speech_take() {
    std::vector<float> x(16000, 0.001f);
    for (std::size_t i = 3200; i < 12800; ++i) {
        const double a = ((i / 320) % 2) ? 0.5 : 0.15;
        x[i] = static_cast<float>(a * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 16000.0));
    }
    return x;
}

class TakeDesk : public ::testing::Test {
public:
    // `name` names the data directory; `no_programs_name` the empty PATH.
    TakeDesk(const char* name, const char* no_programs_name) : dir{name}, no_programs{no_programs_name} {}

    test_support::TempDir dir;
    test_support::TempDir no_programs;
    test_support::ScopedEnv xdg{"XDG_DATA_HOME", dir.string()};
    test_support::ScopedEnv path{"PATH", no_programs.string()};
    test_support::FakeKeyring keyring;
    FakePasteboard board;
    FakeKeys keys;
    platform::Backends<platform::pasteboard::Pasteboard>::Use board_use{board};
    platform::Backends<platform::keys::Keys>::Use keys_use{keys};
    clk::TestClock clock;
    clk::Use clock_use{clock};
    AccountService service;
    test_support::ScopedEnv base{"CORVOLIN_SYNC_BASE", service.base_url()};
    diag::Capture lines;
};

class RedoDesk : public TakeDesk {
public:
    // `configure`: the application's set-up (for example the command table).
    explicit RedoDesk(std::function<void(framework::Builder&)> configure = {})
        : TakeDesk("redo", "redo-bin"), app_(framework::testing::test_description(), std::move(configure)) {
        app().manage(std::make_shared<DictationContext>());
        app().manage(std::make_shared<LastDictation>());
        for (const char* e : {"pill:state", "dictation:result", "intent:classified"})
            app().add_page_listener("pill", e);
        clipboard::restore(std::nullopt);  // nothing pending from an earlier test
        keys.on_post([this](const Post& p) {
            if (p.code == platform::keys::KEY_C && p.shortcut && selection) board.copy_from_elsewhere(*selection);
        });
    }
    ~RedoDesk() override { workers::wait_all(); }

    framework::App& app() { return app_.app(); }

    void sign_in() { ASSERT_TRUE(auth::save(app(), {TOKEN, Json{{"id", "u1"}}})); }

    void change_settings(const std::function<void(settings::Settings&)>& change) {
        auto s = settings::load(app().data_dir());
        change(s);
        ASSERT_TRUE(settings::save(app().data_dir(), s));
    }

    void set_last(LastShot shot) {
        auto holder = app().try_state<LastDictation>();
        std::lock_guard lock(holder->mutex);
        holder->shot = std::move(shot);
    }
    void set_context(context::AppContext ctx) {
        auto holder = app().try_state<DictationContext>();
        std::lock_guard lock(holder->mutex);
        holder->captured.app = std::move(ctx);
    }

    std::vector<PillStep> pills() {
        app_.wait_idle();
        std::vector<PillStep> out;
        for (const auto& p : app_.window("pill").payloads("pill:state"))
            out.emplace_back(p.at("state").get<std::string>(),
                             p.at("detail").is_null() ? "(null)" : p.at("detail").get<std::string>());
        return out;
    }
    std::vector<Json> events(std::string_view name) {
        app_.wait_idle();
        return app_.window("pill").payloads(name);
    }
    // Every event the pill page heard, by name, in order.
    std::vector<std::string> event_names() {
        app_.wait_idle();
        std::vector<std::string> out;
        for (const auto& e : app_.window("pill").events()) out.push_back(e.event);
        return out;
    }
    std::vector<history::HistoryEntry> history_entries() {
        workers::wait_all();
        return history::load_all(app());
    }

    std::vector<Json> bodies(const char* path) {
        std::vector<Json> out;
        for (const auto& r : service.requests_to("POST", path)) out.push_back(Json::parse(r.body));
        return out;
    }
    // Whether this line went to standard output (or to standard error).
    bool logged(std::string_view line, bool to_err = false) {
        for (const auto& l : to_err ? lines.err_lines() : lines.out_lines())
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines_starting(std::string_view prefix, bool to_err = false) {
        std::vector<std::string> out;
        for (const auto& l : to_err ? lines.err_lines() : lines.out_lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

    test_support::ScopedEnv resources{"CORVOLIN_RESOURCE_DIR", no_programs.string()};
    // What ⌘C copies; none: nothing is selected.
    std::optional<std::string> selection;
    framework::testing::HeadlessApp app_;
};

}  // namespace redo_desk
