// Connector secrets against a real gnome-keyring on a private session bus,
// and against a bus where no Secret Service answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/connector_commands.hpp"
#include "base/diag.hpp"
#include "base/workers.hpp"
#include "connectors/connector_fixture.hpp"
#include "connectors/tokens.hpp"
#include "framework/headless/headless.hpp"
#include "support/secret_service.hpp"
#include "support/test_support.hpp"

namespace connector_tokens_keyring_test {

namespace fs = std::filesystem;
namespace tokens = connectors::tokens;
using framework::Json;
using test_support::ScopedEnv;

constexpr const char* SECRET = "ghp_real-keyring-secret";

// What `secret-tool lookup` prints for the item, read through a pipe.
std::string secret_tool_lookup(const std::string& account) {
    const std::string command = "secret-tool lookup service com.corvolin.app.connectors account " + account;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) return out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

bool mentions_secret(const diag::Capture& capture) {
    for (const auto& line : capture.all_lines())
        if (line.find(SECRET) != std::string::npos) return true;
    return false;
}

// Daemons for one test (each test runs in a process of its own), a fresh
// home and no store variable.
class ConnectorTokensKeyringGuiTest : public ::testing::Test {
protected:
    void start(bool with_keyring) {
        daemons_ = std::make_unique<secret_service_support::Daemons>(dir_ / "daemons", with_keyring);
        ASSERT_TRUE(daemons_->failure.empty()) << daemons_->failure;
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", daemons_->address);
        tokens::reset();
    }
    ~ConnectorTokensKeyringGuiTest() override {
        workers::wait_all();
        tokens::reset();
        secret_service_disconnect();
        daemons_.reset();
    }
    bool corvolin_dir_empty() const {
        const fs::path d = dir_ / "home" / ".corvolin";
        return !fs::exists(d) || fs::is_empty(d);
    }

    test_support::TempDir dir_{"tokens-keyring"};
    ScopedEnv home_{"HOME", (dir_ / "home").string()};
    ScopedEnv store_{"CORVOLIN_CREDENTIAL_STORE", std::nullopt};
    std::unique_ptr<secret_service_support::Daemons> daemons_;
    std::optional<ScopedEnv> bus_;
};

TEST_F(ConnectorTokensKeyringGuiTest, SecretsGoToTheKeyringAndNowhereElse) {
    fs::create_directories(dir_ / "home");
    start(true);
    diag::Capture capture;
    const auto choice = tokens::choice();
    EXPECT_EQ(choice.backend, tokens::Backend::Keychain);
    EXPECT_TRUE(choice.usable) << choice.reason;
    ASSERT_TRUE(tokens::set("github", "token", SECRET));
    EXPECT_TRUE(secret_tool_lookup("github/token") == SECRET) << "secret-tool does not find the stored secret";
    EXPECT_TRUE(tokens::is_configured("github"));
    ASSERT_TRUE(tokens::clear("github"));
    EXPECT_TRUE(secret_tool_lookup("github/token").empty());
    EXPECT_TRUE(secret_tool_lookup(std::string(tokens::PROBE_ACCOUNT)).empty()) << "the probe item is gone";
    EXPECT_TRUE(corvolin_dir_empty());
    EXPECT_FALSE(mentions_secret(capture));
}

TEST_F(ConnectorTokensKeyringGuiTest, WithoutASecretServiceSecretsAreRefused) {
    fs::create_directories(dir_ / "home");
    start(false);
    framework::testing::HeadlessApp app(framework::testing::test_description(),
                                        test_support::dispatch_commands(commands::register_connector_commands));
    diag::Capture capture;
    auto reply = app.invoke("main", "connector_credential_store");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["backend"], "keychain");
    const std::string reason = (*reply)["reason"].get<std::string>();
    EXPECT_FALSE(reason.empty());

    auto r = tokens::set("github", "token", SECRET);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "couldn't save github/token to the keychain: " + reason +
                             " \u2014 set CORVOLIN_CREDENTIAL_STORE=file to keep connector secrets in a private file "
                             "instead");
    EXPECT_FALSE(tokens::get("github", "token"));
    EXPECT_TRUE(corvolin_dir_empty());
    EXPECT_FALSE(mentions_secret(capture));
}

TEST_F(ConnectorTokensKeyringGuiTest, AConnectWhoseProbeFailsLeavesNoKeyringItem) {
    fs::create_directories(dir_ / "home");
    start(true);
    diag::Capture capture;
    mcp_fixture::Log log;
    connectors::remote::Patch patch;
    connectors::remote::Override o;
    o.transport = connector_fixture::our_stdio("init-401", log);
    patch.connectors["github"] = o;
    connectors::remote::replace(patch);
    {
        framework::testing::HeadlessApp app(framework::testing::test_description(), [](framework::Builder& b) {
            b.manage(std::make_shared<Connectors>(Connectors{connectors::mcp::McpConnectors::create()}));
            test_support::dispatch_commands(commands::register_connector_commands)(b);
        });
        ASSERT_TRUE(settings::update(app.app().data_dir(), [](settings::Settings& s) { s.voice.connectors = true; }));
        auto reply = app.invoke("main", "connector_connect", Json{{"id", "github"}, {"secrets", {{"token", SECRET}}}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["state"], "needs_auth");
        EXPECT_EQ(log.with("method", "initialize").size(), 1u) << "the probe reached the server";
    }
    connectors::remote::replace({});
    EXPECT_TRUE(secret_tool_lookup("github/token").empty());
    EXPECT_FALSE(mentions_secret(capture));
}

}  // namespace connector_tokens_keyring_test
