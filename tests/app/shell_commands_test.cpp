#include "app/shell_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "app/commands.hpp"
#include "base/diag.hpp"
#include "vocab/dictionary.hpp"
#include "app/index.hpp"
#include "framework/headless/headless.hpp"
#include "account/identity.hpp"
#include "peers/account_service.hpp"
#include "platform/fake/permissions_fake.hpp"
#include "store/settings.hpp"
#include "vocab/snippets.hpp"
#include "store/store.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using framework::Json;
using platform::permissions::FakePermissions;
using platform::permissions::Permission;

namespace shell_commands_test {

using test_support::read_text;
using test_support::ScopedEnv;

// A loopback port nothing listens on.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The application with the shell commands, its data and home in a temporary
// directory, an in-memory keyring and scripted permissions.
class ShellFixture : public ::testing::Test {
protected:
    ShellFixture()
        : xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
          home_("HOME", (dir_ / "home").string()),
          opener_("CORVOLIN_OPENER", (dir_ / "opener.sh").string()),
          perms_use_(perms_),
          app_(framework::testing::test_description(),
               test_support::dispatch_commands(commands::register_shell_commands)) {
        // The opener writes one line per run: its argument count, then each argument.
        std::ofstream(dir_ / "opener.sh")
            << "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '"
            << (dir_ / "opener.log").string() << "'\n";
        fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
    }
    ~ShellFixture() override { workers::wait_all(); }

    framework::App& app() { return app_.app(); }
    fs::path settings_file() { return app().data_dir() / "settings.json"; }
    settings::Settings stored() { return settings::load(app().data_dir()); }
    void store_settings(const std::function<void(settings::Settings&)>& change) {
        settings::Settings s;
        change(s);
        ASSERT_TRUE(settings::save(app().data_dir(), s));
    }
    std::expected<Json, std::string> call(std::string_view cmd, Json args = Json::object()) {
        return app_.invoke("main", cmd, std::move(args));
    }
    // The reply as written (synchronous commands only).
    std::string raw(std::string_view cmd, Json args = Json::object()) {
        std::string text;
        auto responder = framework::Responder::text(
            [&](std::expected<std::string, std::string> r) { text = r ? *r : "error: " + r.error(); });
        app_.on_main([&] { app().invoke({"main", std::string(cmd), &args, true}, responder); });
        return text;
    }
    std::vector<std::string> opener_runs() {
        workers::wait_all();
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "opener.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The next atomic write of `file` cannot create its temporary file.
    static void block_writes(const fs::path& file) { fs::create_directories(file.string() + ".tmp"); }
    static void unblock_writes(const fs::path& file) { fs::remove_all(file.string() + ".tmp"); }

    test_support::TempDir dir_{"shell"};
    ScopedEnv xdg_, home_, opener_;
    test_support::FakeKeyring keyring_;
    FakePermissions perms_;
    platform::permissions::Use perms_use_;
    framework::testing::HeadlessApp app_;
};

class ShellCommandsTest : public ShellFixture {};

TEST_F(ShellCommandsTest, SettingsChangesWriteTheirPartOnly) {
    struct Case {
        std::string name;
        std::string command;
        Json args;
        std::function<void(settings::Settings&)> before;  // the stored record before the call
        std::function<void(settings::Settings&)> expect;  // what the call changes in it
    };
    auto nothing = [](settings::Settings&) {};
    std::vector<std::string> fortyfive;
    for (int i = 0; i < 45; ++i) fortyfive.push_back("i" + std::to_string(i));
    const std::vector<Case> cases = {
        {"all four hotkeys", "set_hotkeys",
         Json{{"dictate", "f13"}, {"command", "left_opt"}, {"edit", "f14"}, {"handsfree", "f15"}}, nothing,
         [](settings::Settings& s) {
             s.hotkeys = {"f13", "left_opt", "f14", "f15"};
         }},
        {"edit null and handsfree missing keep the stored keys", "set_hotkeys",
         Json{{"dictate", "right_cmd"}, {"command", "none"}, {"edit", nullptr}},
         [](settings::Settings& s) {
             s.hotkeys = {"fn", "right_opt", "f18", "f19"};
         },
         [](settings::Settings& s) {
             s.hotkeys = {"right_cmd", "none", "f18", "f19"};
         }},
        {"data prefs without syncHistory leave it", "set_data_prefs",
         Json{{"storageMode", "cloud"}, {"lockOnSignout", true}, {"syncDictionary", false}, {"syncSnippets", nullptr}},
         [](settings::Settings& s) { s.data.sync_history = true; },
         [](settings::Settings& s) {
             s.data.storage_mode = "cloud";
             s.data.lock_on_signout = true;
             s.data.sync_dictionary = false;
         }},
        {"storage mode is not checked", "set_data_prefs",
         Json{{"storageMode", "Sideways"}, {"lockOnSignout", false}, {"syncHistory", true}}, nothing,
         [](settings::Settings& s) {
             s.data.storage_mode = "Sideways";
             s.data.sync_history = true;
         }},
        {"45 interests keep the first 40", "set_interests", Json{{"items", fortyfive}}, nothing,
         [&](settings::Settings& s) { s.interests.assign(fortyfive.begin(), fortyfive.begin() + 40); }},
        {"10 interests stay, duplicates and blanks too", "set_interests",
         Json{{"items", {"a", "a", " b ", "", "c", "d", "e", "f", "g", "h"}}}, nothing,
         [](settings::Settings& s) { s.interests = {"a", "a", " b ", "", "c", "d", "e", "f", "g", "h"}; }},
        {"clipboard delay 0", "set_clipboard_delay", Json{{"ms", 0}}, nothing,
         [](settings::Settings& s) { s.clipboard.restore_delay_ms = 0; }},
        {"clipboard delay without bound", "set_clipboard_delay", Json{{"ms", 86400000}}, nothing,
         [](settings::Settings& s) { s.clipboard.restore_delay_ms = 86400000; }},
        {"reset onboarding", "reset_onboarding", Json::object(),
         [](settings::Settings& s) {
             s.onboarded = true;
             s.streaming = true;
         },
         [](settings::Settings& s) { s.onboarded = false; }},
        {"languages replace the whole part, unnormalised", "set_languages",
         Json{{"languages", {{"languages", {"EN_gb", "xx"}}, {"output_default", "de"}}}},
         [](settings::Settings& s) { s.languages.output_by_mode.work = "fr"; },
         [](settings::Settings& s) {
             s.languages = {};
             s.languages.languages = {"EN_gb", "xx"};
             s.languages.output_default = "de";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::Settings before;
        c.before(before);
        ASSERT_TRUE(settings::save(app().data_dir(), before));
        EXPECT_EQ(call(c.command, c.args), Json(nullptr));
        settings::Settings want = before;
        c.expect(want);
        EXPECT_EQ(stored(), want);
    }
}

TEST_F(ShellCommandsTest, DecodingErrorsSaveNothing) {
    struct Case {
        std::string command;
        Json args;
        std::string error;  // the whole text, or its beginning when it ends with "…"
    };
    auto missing = [](std::string key, std::string cmd) {
        return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
    };
    const std::vector<Case> cases = {
        {"set_data_prefs", Json{{"storageMode", "cloud"}, {"syncHistory", true}},
         missing("lockOnSignout", "set_data_prefs")},
        {"set_data_prefs", Json{{"storageMode", "cloud"}, {"lockOnSignout", "true"}},
         "invalid args `lockOnSignout` for command `set_data_prefs`: invalid type: string \"true\", expected a "
         "boolean"},
        {"set_data_prefs", Json{{"storageMode", "cloud"}, {"lockOnSignout", true}, {"syncHistory", 1}},
         "invalid args `syncHistory` for command `set_data_prefs`: invalid type: integer `1`, expected a boolean"},
        {"set_hotkeys", Json{{"dictate", nullptr}, {"command", "fn"}},
         "invalid args `dictate` for command `set_hotkeys`: invalid type: null, expected a string"},
        {"set_hotkeys", Json{{"dictate", "fn"}}, missing("command", "set_hotkeys")},
        {"set_clipboard_delay", Json{{"ms", 3.5}}, "invalid args `ms` for command `set_clipboard_delay`: …"},
        {"set_clipboard_delay", Json{{"ms", -1}}, "invalid args `ms` for command `set_clipboard_delay`: …"},
        {"set_clipboard_delay", Json{{"ms", "180"}}, "invalid args `ms` for command `set_clipboard_delay`: …"},
        {"set_interests", Json{{"items", {"a", 1}}}, "invalid args `items` for command `set_interests`: …"},
        {"set_languages", Json{{"languages", nullptr}},
         "invalid args `languages` for command `set_languages`: invalid type: null, expected struct Languages"},
        {"set_languages", Json{{"languages", {{"languages", "en"}}}},
         "invalid args `languages` for command `set_languages`: …"},
        {"set_dictionary", Json{{"entries", Json::object()}},
         "invalid args `entries` for command `set_dictionary`: invalid type: map, expected a sequence"},
        {"set_dictionary", Json{{"entries", {{{"id", "a"}}}}},
         "invalid args `entries` for command `set_dictionary`: …"},
        {"set_snippets", Json::object(), missing("entries", "set_snippets")},
        {"open_external", Json{{"url", 5}}, "invalid args `url` for command `open_external`: …"},
        {"set_input_languages", Json::object(), missing("codes", "set_input_languages")},
        {"set_input_languages", Json{{"codes", "en"}}, "invalid args `codes` for command `set_input_languages`: …"},
        {"set_input_languages", Json{{"codes", {"en", nullptr}}},
         "invalid args `codes` for command `set_input_languages`: …"},
        {"add_input_language", Json{{"lang", "en"}}, missing("code", "add_input_language")},
        {"add_input_language", Json{{"code", {"en"}}}, "invalid args `code` for command `add_input_language`: …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r);
        if (c.error.ends_with("…"))
            EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
                << r.error();
        else
            EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(settings_file()));
    auto profile = identity::profile_dir(app());
    ASSERT_TRUE(profile);
    EXPECT_FALSE(fs::exists(dictionary::file_in(*profile)));
    EXPECT_FALSE(fs::exists(snippets::file_in(*profile)));
    EXPECT_TRUE(opener_runs().empty());
}

TEST_F(ShellCommandsTest, FailedSaveIsTheCommandsErrorAndChangesNothing) {
    store_settings([](settings::Settings& s) { s.hotkeys.dictate = "f13"; });
    const std::string before = read_text(settings_file());
    block_writes(settings_file());
    const std::vector<std::pair<std::string, Json>> calls = {
        {"set_hotkeys", Json{{"dictate", "fn"}, {"command", "fn"}}},
        {"set_data_prefs", Json{{"storageMode", "cloud"}, {"lockOnSignout", true}}},
        {"set_interests", Json{{"items", {"x"}}}},
        {"set_clipboard_delay", Json{{"ms", 5}}},
        {"reset_onboarding", Json::object()},
        {"complete_onboarding", Json::object()},
        {"add_input_language", Json{{"code", "de"}}},
        {"set_input_languages", Json{{"codes", {"de"}}}},
    };
    for (const auto& [cmd, args] : calls) {
        auto r = call(cmd, args);
        ASSERT_FALSE(r) << cmd;
        EXPECT_TRUE(r.error().starts_with("create ")) << cmd << ": " << r.error();
    }
    EXPECT_EQ(read_text(settings_file()), before);
    auto marker = onboarding_marker(app());
    ASSERT_TRUE(marker);
    EXPECT_FALSE(fs::exists(*marker)) << "no marker after a failed save";

    auto profile = identity::profile_dir(app());
    block_writes(dictionary::file_in(*profile));
    auto r = call("set_dictionary", Json{{"entries", {{{"id", "a"}, {"word", "Qib"}}}}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("create ")) << r.error();
    EXPECT_FALSE(fs::exists(dictionary::file_in(*profile)));
}

// The spoken-language commands: what they store and log, and when they start
// the language-drift streak over. A German take against the set ["en"] leaves
// the streak at one, so a reset is visible.
class LanguageCommandsTest : public ShellFixture {
protected:
    LanguageCommandsTest() { reset_drift(); }
    ~LanguageCommandsTest() override { reset_drift(); }
    void start_streak() {
        reset_drift();
        note_detected_language(app(), "Guten Morgen, wie geht es dir heute", "de", false,
                               std::vector<std::string>{"en"});
        ASSERT_EQ(drift_state().streak, 1u);
    }
    // Stores a record with these spoken languages, written compact, so that
    // any later save shows as a rewrite of the file.
    void store_compact(const std::vector<std::string>& languages) {
        store_settings([&](settings::Settings& s) {
            s.languages.languages = languages;
            s.languages.output_default = "ja";
        });
        const std::string compact = Json::parse(read_text(settings_file())).dump();
        std::ofstream(settings_file()) << compact;
    }
};

TEST_F(LanguageCommandsTest, StoreTheResolvedSetAndLogIt) {
    struct Case {
        std::string name;
        std::string command;
        Json args;
        std::vector<std::string> stored_before;
        std::vector<std::string> stored_after;
        std::string line;
        bool drift_reset;
    };
    using V = std::vector<std::string>;
    const std::vector<Case> cases = {
        {"set: variants folded, unknown dropped", "set_input_languages",
         Json{{"codes", {"en-US", "en_GB", "xx", "FR"}}}, V{"de"}, V{"en", "fr"},
         "[settings] language prior: English (American), French", true},
        {"set: empty list is open detection", "set_input_languages", Json{{"codes", Json::array()}}, V{"de"}, V{},
         "[settings] language prior: auto (open-set detection)", true},
        {"set: only unknown codes is open detection too", "set_input_languages", Json{{"codes", {"auto", "english"}}},
         V{"de"}, V{}, "[settings] language prior: auto (open-set detection)", true},
        {"set: the stored set in the same order", "set_input_languages", Json{{"codes", {"en-US", "fr"}}},
         V{"en", "fr"}, V{"en", "fr"}, "[settings] language prior: English (American), French", false},
        {"set: the stored set in another order", "set_input_languages", Json{{"codes", {"fr", "en"}}}, V{"en", "fr"},
         V{"fr", "en"}, "[settings] language prior: French, English (American)", true},
        {"set: empty onto empty", "set_input_languages", Json{{"codes", Json::array()}}, V{}, V{},
         "[settings] language prior: auto (open-set detection)", false},
        {"add: appended at the end", "add_input_language", Json{{"code", "de_DE"}}, V{"en", "fr"}, V{"en", "fr", "de"},
         "[settings] language prior now: English (American), French, German", true},
        {"add: a code already in the set", "add_input_language", Json{{"code", "FR"}}, V{"en", "fr"}, V{"en", "fr"},
         "[settings] language prior now: English (American), French", true},
        {"add: a variant plain English already covers", "add_input_language", Json{{"code", "en-AU"}}, V{"en"}, V{"en"},
         "[settings] language prior now: English (American)", true},
        {"add: plain German swallows the stored Swiss row", "add_input_language", Json{{"code", "de"}},
         V{"de-CH", "it"}, V{"it", "de"}, "[settings] language prior now: Italian, German", true},
        {"add: the stored set is cleaned as well", "add_input_language", Json{{"code", "es"}}, V{"EN_us", "zz", "en"},
         V{"en", "es"}, "[settings] language prior now: English (American), Spanish", true},
        {"add: an unknown code to an empty set", "add_input_language", Json{{"code", "klingon"}}, V{}, V{},
         "[settings] language prior now: auto (open-set detection)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_compact(c.stored_before);
        const std::string file_before = read_text(settings_file());
        start_streak();
        diag::Capture capture;
        EXPECT_EQ(call(c.command, c.args), Json(nullptr));
        EXPECT_EQ(capture.out_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(stored().languages.languages, c.stored_after);
        EXPECT_EQ(stored().languages.output_default, "ja") << "nothing else of the record changes";
        EXPECT_NE(read_text(settings_file()), file_before) << "the record is saved every time";
        EXPECT_EQ(drift_state().streak, c.drift_reset ? 0u : 1u);
    }
}

TEST_F(LanguageCommandsTest, DismissingTheSuggestionStartsTheStreakOver) {
    start_streak();
    EXPECT_EQ(call("dismiss_language_suggestion"), Json(nullptr));
    EXPECT_EQ(drift_state(), Drift{});
    EXPECT_FALSE(fs::exists(settings_file())) << "dismissing touches no settings";
}

TEST_F(LanguageCommandsTest, AddResetsTheStreakEvenWhenTheSaveFails) {
    store_settings([](settings::Settings& s) { s.languages.languages = {"en"}; });
    const std::string before = read_text(settings_file());
    block_writes(settings_file());
    start_streak();
    auto r = call("add_input_language", Json{{"code", "de"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("create ")) << r.error();
    EXPECT_EQ(drift_state().streak, 0u) << "the streak is started over before the save";
    EXPECT_EQ(read_text(settings_file()), before);
}

TEST_F(ShellCommandsTest, VocabularyEditorsSaveMergedRows) {
    EXPECT_EQ(call("set_dictionary", Json{{"entries", {{{"id", "d1"}, {"word", "Qib"}, {"replacement", "CorvoLin"}}}}}),
              Json(nullptr));
    auto dict = dictionary::load_all(app());
    ASSERT_EQ(dict.size(), 1u);
    EXPECT_EQ(dict[0].word, "Qib");
    EXPECT_EQ(dict[0].replacement, std::optional<std::string>("CorvoLin"));
    EXPECT_TRUE(dict[0].dirty);

    EXPECT_EQ(call("set_snippets", Json{{"entries", {{{"id", "s1"}, {"trigger", "sig"}, {"expansion", "Best, A"}}}}}),
              Json(nullptr));
    EXPECT_EQ(call("set_snippets", Json{{"entries", Json::array()}}), Json(nullptr));
    auto snips = snippets::load_all(app());
    ASSERT_EQ(snips.size(), 1u);
    EXPECT_TRUE(snips[0].deleted) << "a row left out of the edit becomes a tombstone";
}

TEST_F(ShellCommandsTest, OpenExternalAcceptsOnlyWebAddresses) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://corvolin.app/help?q=a b;rm -rf /", true},
        {"http://", true},
        {"HTTPS://corvolin.app", false},
        {"Http://corvolin.app", false},
        {"mailto:help@corvolin.app", false},
        {"file:///etc/passwd", false},
        {" https://corvolin.app", false},
        {"-https://x", false},
        {"", false},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        auto r = call("open_external", Json{{"url", c.url}});
        if (c.accepted) {
            EXPECT_EQ(r, Json(nullptr)) << c.url;
            want.push_back("1 [" + c.url + "]");
            workers::wait_all();  // the handlers append to one log: one at a time
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), "only http(s) URLs are allowed");
        }
    }
    EXPECT_EQ(opener_runs(), want) << "the opener gets the address as its one argument";

    ScopedEnv missing("CORVOLIN_OPENER", (dir_ / "no-such-opener").string());
    auto r = call("open_external", Json{{"url", "https://corvolin.app"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to start ")) << r.error();
}

TEST_F(ShellCommandsTest, SystemAudioPaneFallsBackToTheOlderAddress) {
    using namespace platform::permissions;
    EXPECT_EQ(call("open_system_audio_settings"), Json(nullptr));
    EXPECT_EQ(perms_.opened(), std::vector<std::string>{std::string(SCREEN_CAPTURE_SETTINGS)});

    FakePermissions failing;
    Use use(failing);
    failing.fail_settings(2);
    EXPECT_EQ(call("open_system_audio_settings"), Json(nullptr)) << "never fails";
    EXPECT_EQ(failing.opened(), (std::vector<std::string>{std::string(SCREEN_CAPTURE_SETTINGS),
                                                          std::string(SCREEN_CAPTURE_SETTINGS_LEGACY)}));
}

TEST_F(ShellCommandsTest, PermissionStatusKeepsItsKeyOrder) {
    struct Case {
        Permission mic;
        bool accessibility, screen;
        std::string reply;
    };
    const Case cases[] = {
        {Permission::granted, true, false,
         R"({"microphone":"granted","accessibility":true,"system_audio":false,"all_granted":true})"},
        {Permission::denied, true, true,
         R"({"microphone":"denied","accessibility":true,"system_audio":true,"all_granted":false})"},
        {Permission::undetermined, true, true,
         R"({"microphone":"undetermined","accessibility":true,"system_audio":true,"all_granted":false})"},
        {Permission::granted, false, true,
         R"({"microphone":"granted","accessibility":false,"system_audio":true,"all_granted":false})"},
    };
    for (const auto& c : cases) {
        perms_.set_microphone(c.mic);
        perms_.set_accessibility(c.accessibility);
        perms_.set_screen_capture(c.screen);
        EXPECT_EQ(raw("permission_status"), c.reply);
        EXPECT_EQ(call("check_accessibility"), Json(c.accessibility));
    }
    EXPECT_EQ(perms_.captures(), 0u);
    EXPECT_EQ(perms_.prompts(), 0u);
    EXPECT_TRUE(perms_.opened().empty()) << "status checks never prompt or open panes";
}

TEST_F(ShellCommandsTest, PermissionRequests) {
    using namespace platform::permissions;
    struct Case {
        std::string name;
        std::string command;
        Permission mic;
        std::optional<Permission> after_capture;
        Json reply;
        std::size_t captures;
        std::vector<std::string> panes;
    };
    const std::string mic_pane(MICROPHONE_SETTINGS);
    const std::vector<Case> cases = {
        {"undetermined asks", "request_microphone", Permission::undetermined, Permission::granted, "granted", 1, {}},
        {"undetermined, refused", "request_microphone", Permission::undetermined, Permission::denied, "denied", 1, {}},
        {"granted answers at once", "request_microphone", Permission::granted, std::nullopt, "granted", 0, {}},
        {"denied opens the pane",
         "request_microphone",
         Permission::denied,
         Permission::granted,
         "denied",
         0,
         {mic_pane}},
        {"notes: denied still asks, never a pane",
         "notes_request_microphone",
         Permission::denied,
         std::nullopt,
         "denied",
         1,
         {}},
        {"notes: undetermined asks",
         "notes_request_microphone",
         Permission::undetermined,
         Permission::granted,
         "granted",
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePermissions p;
        Use use(p);
        p.set_microphone(c.mic);
        p.on_capture(c.after_capture);
        EXPECT_EQ(call(c.command), c.reply);
        EXPECT_EQ(p.captures(), c.captures);
        EXPECT_EQ(p.opened(), c.panes);
    }

    diag::Capture lines;
    perms_.set_microphone(Permission::undetermined);
    perms_.on_capture(std::nullopt, "no capture device");
    EXPECT_EQ(call("request_microphone"), Json("undetermined"));
    EXPECT_EQ(lines.err_lines(), std::vector<std::string>{"[permissions] mic probe failed: no capture device"});
}

TEST_F(ShellCommandsTest, AccessibilityAndSystemAudioRequests) {
    using namespace platform::permissions;
    perms_.set_accessibility(false);
    EXPECT_EQ(call("request_accessibility"), Json(false));
    EXPECT_EQ(perms_.prompts(), 1u);
    EXPECT_EQ(perms_.opened(), std::vector<std::string>{std::string(ACCESSIBILITY_SETTINGS)});
    perms_.set_accessibility(true);
    EXPECT_EQ(call("request_accessibility"), Json(true));
    EXPECT_EQ(perms_.opened().size(), 1u) << "no pane when trusted";

    perms_.set_screen_capture(true);
    EXPECT_EQ(call("notes_request_system_audio"), Json(true));
    EXPECT_EQ(perms_.screen_capture_requests(), 0u);
    perms_.set_screen_capture(false);
    perms_.on_screen_capture_request(false);
    EXPECT_EQ(call("notes_request_system_audio"), Json(false));
    perms_.on_screen_capture_request(true);
    EXPECT_EQ(call("notes_request_system_audio"), Json(true));
    EXPECT_EQ(perms_.screen_capture_requests(), 2u);
}

TEST_F(ShellCommandsTest, SignOutWithoutSessionStillAnnouncesTheChange) {
    const std::vector<std::string> announced = {"identity:changed", "dictionary:updated", "snippets:updated",
                                                "history:updated", "notes:updated"};
    for (const auto& e : announced) app().add_page_listener("main", e);
    EXPECT_EQ(call("sign_out"), Json(nullptr));
    app_.wait_idle();
    std::vector<std::string> names;
    for (const auto& e : app_.window("main").events()) names.push_back(e.event);
    EXPECT_EQ(names, announced);

    ASSERT_TRUE(auth::save(app(), {"tok", Json{{"id", "u1"}}}));
    EXPECT_EQ(call("sign_out"), Json(nullptr));
    EXPECT_FALSE(auth::load(app()));
    EXPECT_FALSE(keyring_->item(std::string(auth::KEYRING_SERVICE), std::string(auth::KEYRING_ACCOUNT)));
}

// ------------------------------------------------------------ with the account service

class ShellCommandsPeerTest : public ShellFixture {
protected:
    ShellCommandsPeerTest() : base_("CORVOLIN_SYNC_BASE", service_.base_url()) {}
    // Sync passes and the completion record talk to the service: let them end first.
    ~ShellCommandsPeerTest() override { workers::wait_all(); }
    void sign_in(std::string token = "tok") { ASSERT_TRUE(auth::save(app(), {std::move(token), Json{{"id", "u1"}}})); }
    std::size_t pulls() {
        workers::wait_all();
        return service_.count("GET", "/sync");
    }

    peers::AccountService service_;
    ScopedEnv base_;
};

TEST_F(ShellCommandsPeerTest, SyncIsAskedForOnlyAfterAGoodSave) {
    sign_in();
    store_settings([](settings::Settings& s) { s.data.storage_mode = "cloud"; });
    block_writes(settings_file());
    const Json prefs{{"storageMode", "cloud"}, {"lockOnSignout", true}};
    ASSERT_FALSE(call("set_data_prefs", prefs));
    EXPECT_EQ(pulls(), 0u) << "a failed save starts no sync";
    auto profile = identity::profile_dir(app());
    block_writes(dictionary::file_in(*profile));
    ASSERT_FALSE(call("set_dictionary", Json{{"entries", Json::array()}}));
    EXPECT_EQ(pulls(), 0u);

    unblock_writes(settings_file());
    unblock_writes(dictionary::file_in(*profile));
    EXPECT_EQ(call("set_data_prefs", prefs), Json(nullptr));
    EXPECT_EQ(pulls(), 1u);
    EXPECT_EQ(call("set_dictionary", Json{{"entries", Json::array()}}), Json(nullptr));
    EXPECT_EQ(pulls(), 2u);
    EXPECT_EQ(call("sync_now"), Json(nullptr));
    EXPECT_EQ(pulls(), 3u);
}

TEST_F(ShellCommandsPeerTest, OnboardingStateMatrix) {
    struct Case {
        std::string name;
        bool signed_in;
        bool onboarded;  // the local setting
        bool marker;
        std::optional<peers::Reply> server;  // none: the service must not be asked
        Json reply;
        bool marker_after;
    };
    const std::vector<Case> cases = {
        {"signed out, not onboarded",
         false,
         false,
         false,
         std::nullopt,
         {{"needed", true}, {"signed_in", false}},
         false},
        {"signed out, onboarded", false, true, false, std::nullopt, {{"needed", false}, {"signed_in", false}}, false},
        {"marker wins over the setting",
         true,
         false,
         true,
         std::nullopt,
         {{"needed", false}, {"signed_in", true}, {"source", "local"}},
         true},
        {"service says not yet over a local true",
         true,
         true,
         false,
         peers::Reply::json(R"({"completed":false})"),
         {{"needed", true}, {"signed_in", true}, {"source", "server"}},
         false},
        {"service says done: marker written",
         true,
         false,
         false,
         peers::Reply::json(R"({"completed":true})"),
         {{"needed", false}, {"signed_in", true}, {"source", "server"}},
         true},
        {"non-boolean completed counts as not done",
         true,
         true,
         false,
         peers::Reply::json(R"({"completed":"yes"})"),
         {{"needed", true}, {"signed_in", true}, {"source", "server"}},
         false},
        {"service fails: local setting",
         true,
         true,
         false,
         peers::Reply::status_only(404),
         {{"needed", false}, {"signed_in", true}, {"source", "fallback"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)auth::clear(app());
        if (c.signed_in) sign_in();
        store_settings([&](settings::Settings& s) { s.onboarded = c.onboarded; });
        auto marker = onboarding_marker(app());
        ASSERT_TRUE(marker);
        fs::remove(*marker);
        if (c.marker) {
            ASSERT_TRUE(store::atomic_write(*marker, "anything"));
        }
        const std::size_t asked = service_.count("GET", "/me/onboarding");
        if (c.server) service_.script("GET", "/me/onboarding", {*c.server});

        diag::Capture lines;
        EXPECT_EQ(call("onboarding_state"), c.reply);
        EXPECT_EQ(service_.count("GET", "/me/onboarding") - asked, c.server ? 1u : 0u);
        EXPECT_EQ(fs::exists(*marker), c.marker_after);
        if (c.marker_after && !c.marker) {
            EXPECT_EQ(read_text(*marker), "1");
        }
        if (c.reply.value("source", "") == "fallback") {
            EXPECT_EQ(lines.err_lines(), std::vector<std::string>{"[onboarding] server check failed (request failed "
                                                                  "(404)) — using local state"});
        }
    }
}

TEST_F(ShellCommandsPeerTest, CompleteOnboardingMarksAndRecords) {
    sign_in();
    EXPECT_EQ(call("complete_onboarding"), Json(nullptr));
    EXPECT_TRUE(stored().onboarded);
    auto marker = onboarding_marker(app());
    ASSERT_TRUE(marker);
    EXPECT_EQ(read_text(*marker), "1");
    workers::wait_all();
    EXPECT_EQ(service_.count("POST", "/me/onboarding"), 1u);
    EXPECT_EQ(call("onboarding_state"), (Json{{"needed", false}, {"signed_in", true}, {"source", "local"}}));
    EXPECT_EQ(service_.count("GET", "/me/onboarding"), 0u);

    block_writes(settings_file());
    fs::remove(*marker);
    ASSERT_FALSE(call("complete_onboarding"));
    workers::wait_all();
    EXPECT_FALSE(fs::exists(*marker));
    EXPECT_EQ(service_.count("POST", "/me/onboarding"), 1u) << "nothing recorded after a failed save";
}

TEST_F(ShellCommandsPeerTest, DiagnoseReportsTheServiceAndSession) {
    struct Case {
        std::string name;
        std::optional<peers::Reply> health;
        bool reachable;
        Json health_value;
    };
    const std::vector<Case> cases = {
        {"healthy", peers::Reply::json(R"({"ok":true,"encodings":["opus"]})"), true,
         Json{{"ok", true}, {"encodings", {"opus"}}}},
        {"503", peers::Reply::status_only(503, R"({"ok":false})"), true, nullptr},
        {"2xx that is not JSON", peers::Reply::json("fine"), true, nullptr},
        {"dropped connection",
         [] {
             peers::Reply r;
             r.drop = true;
             return r;
         }(),
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.script("GET", "/health", {*c.health});
        auto r = call("diagnose");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["reachable"], c.reachable);
        EXPECT_EQ((*r)["health"], c.health_value);
    }

    // Signed out, then with an expired session, then a valid one.
    auto r = call("diagnose");
    EXPECT_EQ((*r)["signedIn"], false);
    EXPECT_EQ((*r)["tokenValid"], false);
    EXPECT_EQ((*r)["storageMode"], "local");
    EXPECT_EQ((*r)["hasOrg"], false);
    sign_in("x.eyJleHAiOjEwfQ.y");  // "exp": 10
    r = call("diagnose");
    EXPECT_EQ((*r)["signedIn"], true);
    EXPECT_EQ((*r)["tokenValid"], false);
    sign_in("tok");
    identity::set_current_org(app(), "  \t");
    r = call("diagnose");
    EXPECT_EQ((*r)["tokenValid"], true);
    EXPECT_EQ((*r)["hasOrg"], false) << "a blank team id is no team";
    identity::set_current_org(app(), "org-1");
    EXPECT_EQ((*call("diagnose"))["hasOrg"], true);

    // Keys in byte order, and no token anywhere.
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"apiBase", "hasOrg", "health", "reachable", "signedIn", "storageMode",
                                              "tokenValid"}));
    for (const auto& req : service_.requests_to("GET", "/health"))
        EXPECT_FALSE(req.has_header("Authorization")) << "the health call carries no token";
}

TEST_F(ShellCommandsPeerTest, DiagnoseAddressWithTrailingSlashesAndNoServer) {
    {
        ScopedEnv slashes("CORVOLIN_SYNC_BASE", " " + service_.base_url() + "/// ");
        const std::size_t before = service_.count("GET", "/health");
        auto r = call("diagnose");
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["apiBase"], service_.base_url());
        EXPECT_EQ((*r)["reachable"], true);
        EXPECT_EQ(service_.count("GET", "/health"), before + 1);
    }
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
    ScopedEnv closed("CORVOLIN_SYNC_BASE", nowhere);
    auto r = call("diagnose");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["apiBase"], nowhere);
    EXPECT_EQ((*r)["reachable"], false);
    EXPECT_EQ((*r)["health"], nullptr);
}

}  // namespace shell_commands_test
