// A signed-in profile on the headless application, an account service with
// its in-memory sync server, an in-memory keyring and a test clock: what the
// record-sync, adoption and sync-command tests share.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/auth.hpp"
#include "store/cache.hpp"
#include "store/collection.hpp"
#include "base/clk.hpp"
#include "app/commands.hpp"
#include "app/sync_commands.hpp"
#include "vocab/dictionary.hpp"
#include "framework/headless/headless.hpp"
#include "store/history.hpp"
#include "account/identity.hpp"
#include "peers/account_service.hpp"
#include "store/settings.hpp"
#include "vocab/snippets.hpp"
#include "account/record_sync.hpp"
#include "account/teams.hpp"
#include "base/workers.hpp"
#include "support/test_support.hpp"

namespace synctest {

using test_support::read_text;
using test_support::ScopedEnv;

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr const char* TOKEN = "sync-test-token";

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline dictionary::DictEntry dict_row(std::string id, std::string word, std::uint64_t updated_at, bool dirty,
                                      bool shared = false) {
    dictionary::DictEntry e;
    e.id = std::move(id);
    e.word = std::move(word);
    e.ts = 1;
    e.updated_at = updated_at;
    e.rev = 1;
    e.dirty = dirty;
    e.shared = shared;
    return e;
}

inline snippets::SnippetEntry snip_row(std::string id, std::string trigger, std::string expansion,
                                       std::uint64_t updated_at, bool dirty, bool shared = false) {
    snippets::SnippetEntry e;
    e.id = std::move(id);
    e.trigger = std::move(trigger);
    e.expansion = std::move(expansion);
    e.ts = 1;
    e.updated_at = updated_at;
    e.rev = 1;
    e.dirty = dirty;
    e.shared = shared;
    return e;
}

inline history::HistoryEntry hist_row(std::string id, std::string text, std::uint64_t updated_at, bool dirty) {
    history::HistoryEntry e;
    e.id = std::move(id);
    e.ts = updated_at;
    e.raw = text;
    e.polished = text;
    e.app = "Editor";
    e.profile = "chat";
    e.updated_at = updated_at;
    e.rev = 1;
    e.dirty = dirty;
    return e;
}

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture()
        : data_env_("XDG_DATA_HOME", dir_.string()),
          base_env_("CORVOLIN_SYNC_BASE", svc_.base_url()),
          clock_use_(clock_),
          app_(framework::testing::test_description(), test_support::dispatch_commands()) {}

    void SetUp() override {
        cache::clear();
        teams::LAST_ATTEMPT = 0;
        commands::install_record_sync();
        collection::CHANGED.set(nullptr);
        record_sync::record_sync(Json(nullptr));
        svc_.require_token(TOKEN);
        sign_in("user-1");
        for (const char* e : {"sync:done", "sync:error", "dictionary:updated", "snippets:updated", "history:updated",
                              "identity:changed"})
            app().add_page_listener("main", e);
    }
    void TearDown() override {
        workers::wait_all();
        collection::CHANGED.set(nullptr);
    }

    framework::App& app() { return app_.app(); }

    void sign_in(const std::string& user_id) {
        ASSERT_TRUE(auth::save(app(), {TOKEN, Json{{"id", user_id}}}).has_value());
    }
    fs::path profile() {
        auto d = identity::profile_dir(app());
        EXPECT_TRUE(d.has_value());
        return d ? *d : fs::path();
    }
    void prefs(const std::string& mode, bool dict = true, bool snip = true, bool hist = false) {
        auto r = settings::update(app().data_dir(), [&](settings::Settings& s) {
            s.data.storage_mode = mode;
            s.data.sync_dictionary = dict;
            s.data.sync_snippets = snip;
            s.data.sync_history = hist;
        });
        ASSERT_TRUE(r.has_value());
    }
    void team(const std::string& id) { identity::set_current_org(app(), id); }

    void put_dict(const std::vector<dictionary::DictEntry>& rows) {
        ASSERT_TRUE(dictionary::save(app(), rows).has_value());
    }
    void put_snip(const std::vector<snippets::SnippetEntry>& rows) {
        ASSERT_TRUE(snippets::save(app(), rows).has_value());
    }
    void put_hist(const std::vector<history::HistoryEntry>& rows) {
        ASSERT_TRUE(history::save_all(app(), rows).has_value());
    }

    // Every file of the profile directory by name, with its bytes.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(profile())) out[e.path().filename()] = read_text(e.path());
        return out;
    }

    std::vector<Json> events(const std::string& name) { return app_.window("main").payloads(name); }
    std::size_t sync_requests(const char* method, const char* path) { return svc_.count(method, path); }

    peers::AccountService svc_;
    test_support::TempDir dir_{"sync"};
    ScopedEnv data_env_;
    ScopedEnv base_env_;
    test_support::FakeKeyring keychain_;
    clk::TestClock clock_;
    clk::Use clock_use_;
    framework::testing::HeadlessApp app_;
};

}  // namespace synctest
