#include "connectors/tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "app/connector_commands.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "framework/headless/headless.hpp"
#include "support/test_support.hpp"

namespace connector_tokens_test {

namespace fs = std::filesystem;
namespace tokens = connectors::tokens;
using framework::Json;
using test_support::read_text;
using test_support::ScopedEnv;

constexpr const char* SECRET = "s3cr3t-value";

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

bool mentions_secret(const diag::Capture& capture) {
    for (const auto& line : capture.all_lines())
        if (line.find(SECRET) != std::string::npos) return true;
    return false;
}

// A temporary home, the in-memory keyring and the store variable as each
// test sets it; the store's choice starts afresh in every test.
class ConnectorTokens : public ::testing::Test {
protected:
    explicit ConnectorTokens(std::optional<std::string> store = std::nullopt)
        : home_("HOME", dir_.string()), store_("CORVOLIN_CREDENTIAL_STORE", std::move(store)) {
        tokens::reset();
    }
    ~ConnectorTokens() override {
        workers::wait_all();
        tokens::reset();
    }
    fs::path file() const { return dir_ / ".corvolin" / "connector-credentials.json"; }
    std::optional<std::string> item(const std::string& key) {
        return keyring_->item(std::string(tokens::KEYCHAIN_SERVICE), key);
    }

    test_support::TempDir dir_{"tokens"};
    ScopedEnv home_;
    ScopedEnv store_;
    test_support::FakeKeyring keyring_;
};

class ConnectorTokensFile : public ConnectorTokens {
protected:
    ConnectorTokensFile() : ConnectorTokens("file") {}
};

TEST_F(ConnectorTokensFile, TheFileIsPrivateCompactAndSorted) {
    diag::Capture capture;
    EXPECT_EQ(tokens::choice().backend, tokens::Backend::File);
    EXPECT_EQ(tokens::choice().reason, "CORVOLIN_CREDENTIAL_STORE=file");

    auto blank = tokens::set("github", "token", " \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "token is empty");
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(tokens::set("slack", "token", SECRET));
    ASSERT_TRUE(tokens::set("github", "token", std::string(" ") + SECRET + " "));
    // Compared without printing: a failure must not show the secret.
    EXPECT_TRUE(read_text(file()) ==
                std::string(R"({"github/token":" )") + SECRET + R"( ","slack/token":")" + SECRET + R"("})");
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_TRUE(tokens::get("github", "token") == std::string(" ") + SECRET + " ");
    EXPECT_TRUE(tokens::is_configured("github")) << "blanks around a secret are kept and it counts";

    // A new process reads the file.
    tokens::reset();
    EXPECT_TRUE(tokens::get("slack", "token") == SECRET);
    EXPECT_FALSE(tokens::is_configured("slack")) << "the workspace id is missing";

    ASSERT_TRUE(tokens::clear("slack"));
    EXPECT_TRUE(read_text(file()) == std::string(R"({"github/token":" )") + SECRET + R"( "})");
    EXPECT_FALSE(tokens::get("slack", "token"));
    EXPECT_EQ(capture.out_lines(), (std::vector<std::string>{"[connectors] stored credential slack/token (File)",
                                                             "[connectors] stored credential github/token (File)",
                                                             "[connectors] removed credential slack/token",
                                                             "[connectors] removed credential slack/team_id"}));
    EXPECT_FALSE(mentions_secret(capture));
    EXPECT_EQ(keyring_->size(), 0u) << "the keyring is not asked when the file was chosen";
}

TEST_F(ConnectorTokensFile, ATemporaryFileIsPrivateFromItsCreation) {
    // A directory where the file goes makes the write stop after the
    // temporary file was written, leaving it to be looked at.
    fs::create_directories(file() / "in-the-way");
    auto r = tokens::set("github", "token", SECRET);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("rename ")) << r.error();
    EXPECT_TRUE(r.error().find(SECRET) == std::string::npos);
    const fs::path tmp = file().string() + ".tmp";
    ASSERT_TRUE(fs::exists(tmp));
    EXPECT_EQ(mode_of(tmp), 0600u);
    EXPECT_FALSE(tokens::get("github", "token")) << "a failed save leaves nothing behind in the cache";
}

TEST_F(ConnectorTokensFile, ConcurrentSetsAndClearsLoseNothing) {
    ASSERT_TRUE(tokens::set("github", "token", SECRET));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(tokens::set("c" + std::to_string(t), std::to_string(i), "v"));
        });
    threads.emplace_back([] { ASSERT_TRUE(tokens::clear("github")); });
    for (auto& th : threads) th.join();
    auto stored = Json::parse(read_text(file()));
    EXPECT_EQ(stored.size(), 60u);
    EXPECT_FALSE(stored.contains("github/token"));
}

TEST_F(ConnectorTokens, TheKeyringHoldsSecretsWhenItWorks) {
    for (const char* value : {"", "keychain", "KEYCHAIN", "File"}) {
        ScopedEnv store("CORVOLIN_CREDENTIAL_STORE", value);
        tokens::reset();
        diag::Capture capture;
        const auto c = tokens::choice();
        EXPECT_EQ(c.backend, tokens::Backend::Keychain) << value;
        EXPECT_EQ(c.reason, "") << value;
        ASSERT_EQ(capture.out_lines().size(), 1u);
        EXPECT_TRUE(capture.out_lines()[0].starts_with("[connectors] credential store: macOS Keychain (")) << value;
        EXPECT_FALSE(item(std::string(tokens::PROBE_ACCOUNT))) << "the probe item is removed";
    }

    diag::Capture capture;
    ASSERT_TRUE(tokens::set("github", "token", SECRET));
    EXPECT_TRUE(item("github/token") == SECRET);
    EXPECT_TRUE(tokens::get("github", "token") == SECRET);
    ASSERT_TRUE(tokens::clear("github"));
    EXPECT_FALSE(item("github/token"));
    const auto reads = keyring_->gets();
    EXPECT_FALSE(tokens::get("github", "token"));
    EXPECT_EQ(keyring_->gets(), reads) << "a cleared key is known absent: the keyring is not asked";
    EXPECT_EQ(capture.out_lines(), (std::vector<std::string>{"[connectors] stored credential github/token (Keychain)",
                                                             "[connectors] removed credential github/token"}));
    EXPECT_FALSE(mentions_secret(capture));
    EXPECT_FALSE(fs::exists(dir_ / ".corvolin" / "connector-credentials.json"));
}

TEST_F(ConnectorTokens, AFailedProbeRefusesSecretsAndWritesNoFile) {
    struct Case {
        bool refuse_writes, fail_reads;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {true, false, "keyring refused the item: locked"},
        {false, true, "keyring lookup failed: unavailable"},
    };
    for (const auto& c : cases) {
        keyring_->refuse_writes(c.refuse_writes);
        keyring_->fail_reads(c.fail_reads);
        tokens::reset();
        diag::Capture capture;
        const auto choice = tokens::choice();
        EXPECT_EQ(choice.backend, tokens::Backend::Keychain);
        EXPECT_FALSE(choice.usable);
        EXPECT_EQ(choice.reason, c.reason);
        keyring_->refuse_writes(false);
        keyring_->fail_reads(false);

        auto r = tokens::set("github", "token", SECRET);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "couldn't save github/token to the keychain: " + c.reason +
                                 " \u2014 set CORVOLIN_CREDENTIAL_STORE=file to keep connector secrets in a private "
                                 "file instead");
        EXPECT_FALSE(tokens::get("github", "token"));
        EXPECT_FALSE(tokens::is_configured("github"));
        EXPECT_TRUE(tokens::is_configured("figma"));
        auto cleared = tokens::clear("github");
        ASSERT_FALSE(cleared);
        EXPECT_EQ(cleared.error(), "keychain unavailable for github/token: " + c.reason);
        EXPECT_FALSE(item("github/token"));
        EXPECT_FALSE(fs::exists(dir_ / ".corvolin" / "connector-credentials.json"));
        EXPECT_EQ(capture.err_lines(),
                  std::vector<std::string>{"[connectors] macOS Keychain unavailable (" + c.reason +
                                           ") \u2014 connector secrets will not be saved; set "
                                           "CORVOLIN_CREDENTIAL_STORE=file to keep them in a private file instead."});
        EXPECT_FALSE(mentions_secret(capture));
    }
}

TEST_F(ConnectorTokens, ConfiguredMeansEverySecretPresentAndNotBlank) {
    ASSERT_TRUE(tokens::set("slack", "token", SECRET));
    ASSERT_TRUE(keyring_->set(tokens::KEYCHAIN_SERVICE, "snowflake/account", "ab1"));
    ASSERT_TRUE(keyring_->set(tokens::KEYCHAIN_SERVICE, "snowflake/user", "me"));
    ASSERT_TRUE(keyring_->set(tokens::KEYCHAIN_SERVICE, "snowflake/password", "  "));
    struct Case {
        const char* id;
        bool configured;
    };
    for (const Case c : {Case{"figma", true}, Case{"obsidian", true}, Case{"gmail", true}, Case{"teams", true},
                         Case{"google_analytics", true}, Case{"slack", false}, Case{"github", false},
                         Case{"snowflake", false}, Case{"zoom", false}}) {
        EXPECT_EQ(tokens::is_configured(c.id), c.configured) << c.id;
    }
    ASSERT_TRUE(tokens::set("slack", "team_id", "T123"));
    EXPECT_TRUE(tokens::is_configured("slack"));
    auto unknown = tokens::clear("zoom");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "zoom isn't a connector CorvoLin knows");
}

TEST_F(ConnectorTokens, TheCommandReportsTheChoice) {
    framework::testing::HeadlessApp app(framework::testing::test_description(),
                                        test_support::dispatch_commands(commands::register_connector_commands));
    keyring_->refuse_writes(true);
    auto r = app.invoke("main", "connector_credential_store");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"backend", "keychain"}, {"reason", "keyring refused the item: locked"}}));

    ScopedEnv store("CORVOLIN_CREDENTIAL_STORE", "file");
    tokens::reset();
    r = app.invoke("main", "connector_credential_store");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"backend", "file"}, {"reason", "CORVOLIN_CREDENTIAL_STORE=file"}}));
}

}  // namespace connector_tokens_test
