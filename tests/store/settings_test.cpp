#include "store/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/diag.hpp"

namespace fs = std::filesystem;
using settings::Settings;

namespace settings_test {

const std::string kDash = "\xE2\x80\x94";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

fs::path fixture(const char* name) { return fs::path(CORVOLIN_SOURCE_DIR) / "tests/fixtures/settings" / name; }

// Every field away from its default.
Settings full_record() {
    Settings s;
    s.auto_cleanup = "high";
    s.tones = {"casual, friendly", "", "formal \"quoted\" \\ back",
               "\xC3\xBCn\xC3\xAF"
               "code \xE2\x9C\x93\tend\x01"};
    s.hotkeys = {"f13", "right_cmd", "left_ctrl", "right_shift"};
    s.languages.languages = {"de", "fr"};
    s.languages.input = "fr";
    s.languages.output_default = "de";
    s.languages.output_by_mode = {"en-GB", "", "fr", ""};
    s.clipboard.restore_delay_ms = 18446744073709551615ULL;
    s.audio = {"USB Mic", false, {"Built-in", "AirPods"}};
    s.pill = {"right", 1.0};
    s.data = {"cloud", true, false, true, true};
    s.learning.auto_learn = false;
    s.voice = {true, false, true};
    s.streaming = s.onboarded = s.spoken_return_explained = true;
    s.interests = {"coding", "writing"};
    return s;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("corvolin-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        file = dir / "settings.json";
    }
    void TearDown() override { fs::remove_all(dir); }
    void write_file(const std::string& s) {
        fs::create_directories(dir);
        spit(file, s);
    }
    fs::path dir, file;
};

TEST(SettingsRecord, WrittenFormsMatchTheGoldenFilesByteForByte) {
    EXPECT_EQ(settings::to_file_text(Settings{}), slurp(fixture("default.json")));
    EXPECT_EQ(settings::to_file_text(full_record()), slurp(fixture("full.json")));

    auto back = settings::from_file_text(slurp(fixture("full.json")));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, full_record());

    Settings s;
    s.pill.offset = 0.25;
    EXPECT_EQ(settings::ipc_body(s),
              R"({"version":3,"auto_cleanup":"medium","tones":{"personal":"","work":"","email":"","other":""},)"
              R"("hotkeys":{"dictate":"fn","command":"right_opt","edit":"right_ctrl","handsfree":"none"},)"
              R"("languages":{"languages":[],"output_default":"en","output_by_mode":{"personal":"","work":"",)"
              R"("email":"","other":""}},"clipboard":{"restore_delay_ms":180},"audio":{"input_device":"",)"
              R"("prompt_on_new_device":true,"ignored_devices":[]},"pill":{"edge":"bottom","offset":0.25},)"
              R"("data":{"storage_mode":"local","lock_on_signout":false,"sync_dictionary":true,)"
              R"("sync_snippets":true,"sync_history":false},"learning":{"auto_learn":true},)"
              R"("voice":{"routing":false,"model_tier":true,"connectors":false},"streaming":false,)"
              R"("onboarded":false,"spoken_return_explained":false,"interests":[]})");
}

TEST(SettingsRecord, ReadersFillDefaultsAndRejectWrongTypes) {
    struct Case {
        const char* name;
        const char* json;
        std::function<void(Settings&)> expect;  // applied to Settings{} with version 0
        const char* error;                      // value reader's message, or nullptr
    };
    const Case cases[] = {
        {"empty object", "{}", [](Settings&) {}, nullptr},
        {"partial hotkeys", R"({"hotkeys":{"edit":"right_cmd"}})", [](Settings& s) { s.hotkeys.edit = "right_cmd"; },
         nullptr},
        {"empty pill", R"({"pill":{}})", [](Settings&) {}, nullptr},
        {"integer offset", R"({"pill":{"offset":1}})", [](Settings& s) { s.pill.offset = 1.0; }, nullptr},
        {"unknown keys", R"({"future":{"x":1},"hotkeys":{"extra":null}})", [](Settings&) {}, nullptr},
        {"version kept", R"({"version":1,"auto_cleanup":"high"})",
         [](Settings& s) {
             s.version = 1;
             s.auto_cleanup = "high";
         },
         nullptr},
        {"null part", R"({"hotkeys":null})", nullptr, "invalid type: null, expected struct Hotkeys"},
        {"null text", R"({"auto_cleanup":null})", nullptr, "invalid type: null, expected a string"},
        {"fractional delay", R"({"clipboard":{"restore_delay_ms":180.5}})", nullptr,
         "invalid type: floating point `180.5`, expected u64"},
        {"negative version", R"({"version":-1})", nullptr, "invalid value: integer `-1`, expected u32"},
        {"version too big", R"({"version":4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
        {"list of numbers", R"({"interests":[1]})", nullptr, "invalid type: integer `1`, expected a string"},
        {"part as list", R"({"voice":[]})", nullptr, "invalid type: sequence, expected struct VoicePrefs"},
        {"record as text", R"("x")", nullptr, "invalid type: string \"x\", expected struct Settings"},
        {"bool as string", R"({"data":{"sync_history":"yes"}})", nullptr,
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = settings::from_value(nlohmann::json::parse(c.json));
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        Settings want;
        want.version = 0;
        c.expect(want);
        EXPECT_EQ(*r, want);
    }
}

TEST(SettingsRecord, FileReaderAddsPositionsAndRefusesDuplicatesAndTrailingText) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\n  \"streaming\": true,\n  \"streaming\": false\n}", "duplicate field `streaming` at line 3 column 14"},
        {"{}\n}", "trailing characters at line 2 column 1"},
        {"{\n  \"hotkeys\": null\n}", "invalid type: null, expected struct Hotkeys at line 2 column 14"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& [text, error] : cases) {
        auto r = settings::from_file_text(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), error);
    }
}

TEST(SettingsRecord, CategoryLookupsAreExact) {
    Settings s;
    s.tones = {"P", "W", "E", "O"};
    s.languages.output_default = "de";
    s.languages.output_by_mode = {"fr", "", "es", ""};
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"chat", "P", "fr"},  {"work", "W", "de"}, {"social", "W", "de"},
        {"email", "E", "es"}, {"Chat", "O", "de"}, {"", "O", "de"},
    };
    for (const auto& [cat, tone, lang] : cases) {
        EXPECT_EQ(s.tone_for(cat), tone) << cat;
        EXPECT_EQ(s.language_for(cat), lang) << cat;
    }
    s.tones.other.clear();
    EXPECT_EQ(s.tone_for("other"), "");
}

TEST_F(SettingsTest, LoadHandlesEveryKindOfFile) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        std::function<void(Settings&)> expect;
        std::vector<std::string> lines;  // "out: …" / "err: …"
        bool set_aside;
    };
    std::string p = file.string();
    std::string bad_tail = " " + kDash + " using defaults; recover from the .corrupt file if needed";
    const Case cases[] = {
        {"no file", nullptr, [](Settings&) {}, {}, false},
        {"empty object", "{}", [](Settings&) {}, {}, false},
        {"old version",
         R"({"version":1,"auto_cleanup":"high"})",
         [](Settings& s) { s.auto_cleanup = "high"; },
         {},
         false},
        {"null part",
         R"({"hotkeys":null})",
         [](Settings&) {},
         {"err: [settings] corrupt JSON at " + p +
          " (invalid type: null, expected struct Hotkeys at line 1 column 12); preserved as " + p + ".corrupt" +
          bad_tail},
         true},
        {"zero bytes",
         "",
         [](Settings&) {},
         {"err: [settings] corrupt JSON at " + p + " (EOF while parsing a value at line 1 column 1); preserved as " +
          p + ".corrupt" + bad_tail},
         true},
        {"legacy auto", R"({"languages":{"input":"auto"}})", [](Settings&) {}, {}, false},
        {"legacy beside a list",
         R"({"languages":{"languages":["de"],"input":"fr"}})",
         [](Settings& s) { s.languages.languages = {"de"}; },
         {},
         false},
        {"legacy migrated",
         R"({"languages":{"input":" en_gb "}})",
         [](Settings& s) { s.languages.languages = {"en-GB"}; },
         {"out: [settings] migrated spoken language ' en_gb ' \xE2\x86\x92 set [en-GB]"},
         false},
        {"legacy unknown",
         R"({"languages":{"input":"klingon"}})",
         [](Settings&) {},
         {"err: [settings] legacy spoken language 'klingon' is not in the catalogue " + kDash + " using auto"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        if (c.content) write_file(c.content);
        diag::Capture cap;
        Settings got = settings::load(dir);
        Settings want;
        c.expect(want);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.version, 3u);
        EXPECT_TRUE(got.languages.input.empty());
        EXPECT_EQ(cap.all_lines(), c.lines);
        EXPECT_EQ(fs::exists(p + ".corrupt"), c.set_aside);
        // Loading never writes: the file is as it was, or still absent.
        if (!c.set_aside) {
            if (c.content)
                EXPECT_EQ(slurp(file), c.content);
            else
                EXPECT_FALSE(fs::exists(file));
        }
    }
}

TEST_F(SettingsTest, UnknownLegacyLanguageIsReportedOnEveryLoadUntilSaved) {
    write_file(R"({"languages":{"input":"xx"},"mystery":1})");
    diag::Capture cap;
    Settings s = settings::load(dir);
    settings::load(dir);
    EXPECT_EQ(cap.err_lines().size(), 2u);
    ASSERT_TRUE(settings::save(dir, s).has_value());
    cap.clear();
    settings::load(dir);
    EXPECT_TRUE(cap.all_lines().empty());
    std::string saved = slurp(file);
    EXPECT_EQ(saved.find("mystery"), std::string::npos);
    EXPECT_EQ(saved.find("\"input\""), std::string::npos);
}

TEST_F(SettingsTest, CommandFormsSaveExactlyWhatWasSent) {
    diag::Capture cap;
    // No file: the default record, and no file is created.
    EXPECT_EQ(settings::get_settings(dir), settings::ipc_body(Settings{}));
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(settings::set_settings(dir, nlohmann::json{{"streaming", true}}).has_value());
    std::string saved = slurp(file);
    EXPECT_EQ(saved.rfind("{\n  \"version\": 0,\n", 0), 0u);
    auto shown = nlohmann::json::parse(settings::get_settings(dir));
    EXPECT_EQ(shown["version"], 3);
    EXPECT_EQ(shown["streaming"], true);

    auto rejected = settings::set_settings(dir, nlohmann::json::parse(R"({"clipboard":{"restore_delay_ms":180.5}})"));
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error(), "invalid type: floating point `180.5`, expected u64");
    EXPECT_EQ(slurp(file), saved);
    EXPECT_TRUE(cap.all_lines().empty());
}

TEST_F(SettingsTest, SaveFailuresAreReported) {
    auto none = settings::save("", Settings{});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().rfind("no app data dir: ", 0), 0u);
    // load without a directory quietly gives defaults.
    diag::Capture cap;
    EXPECT_EQ(settings::load(""), Settings{});
    EXPECT_TRUE(cap.all_lines().empty());

    // The data directory's place is taken by a file.
    fs::create_directories(dir);
    spit(dir / "plain", "x");
    auto blocked = settings::save(dir / "plain" / "sub", Settings{});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST_F(SettingsTest, ConcurrentChangesDoNotRevertEachOther) {
    constexpr int kRounds = 10;
    std::thread a([&] {
        for (int i = 1; i <= kRounds; ++i)
            ASSERT_TRUE(settings::update(dir, [&](Settings& s) { s.clipboard.restore_delay_ms = 1000 + i; }));
    });
    std::thread b([&] {
        for (int i = 1; i <= kRounds; ++i)
            ASSERT_TRUE(settings::update(dir, [&](Settings& s) { s.interests.push_back(std::to_string(i)); }));
    });
    a.join();
    b.join();
    Settings s = settings::load(dir);
    EXPECT_EQ(s.clipboard.restore_delay_ms, 1000u + kRounds);
    EXPECT_EQ(s.interests.size(), std::size_t(kRounds));
}

}  // namespace settings_test
