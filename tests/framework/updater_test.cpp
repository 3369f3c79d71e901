#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/headless/headless.hpp"
#include "framework/plugins.hpp"
#include "framework/updater.hpp"
#include "peers/update_package.hpp"
#include "peers/update_peer.hpp"
#include "support/test_support.hpp"

namespace updater_test {

namespace fs = std::filesystem;
using framework::Json;
using peers::UpdatePeer;
using test_support::ScopedEnv;
using test_support::TempDir;
using update_package::Entry;
using update_package::Key;

std::expected<Json, std::string> err(std::string s) { return std::unexpected(std::move(s)); }

// A tree as it is on disk: relative path -> "dir", "link:TARGET" or
// "file:x|-:CONTENT" (x when its owner may run it).
using Snapshot = std::map<std::string, std::string>;

// A file's content as a snapshot holds it: small files as they are, larger
// ones (the installed program) as their BLAKE2b digest, read a block at a
// time. The tests take a snapshot of the installed tree for every case, and
// copying the program's whole content each time cost most of their run.
std::string content_of(const fs::path& file) {
    constexpr std::uintmax_t kept_whole = 4096;
    if (fs::file_size(file) <= kept_whole) return update_package::read_file(file);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[2 * crypto_generichash_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string("blake2b:") + hex;
}

Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        auto st = fs::symlink_status(it->path());
        if (fs::is_symlink(st))
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[rel] = "dir";
        else
            out[rel] = std::string("file:") +
                       ((st.permissions() & fs::perms::owner_exec) != fs::perms::none ? "x" : "-") + ":" +
                       content_of(it->path());
    }
    return out;
}

// What GNU tar makes of a package: the tree an install must leave.
Snapshot unpacked_by_tar(const std::string& package, const fs::path& scratch) {
    fs::remove_all(scratch);
    fs::create_directories(scratch / "tree");
    update_package::write_file(scratch / "p.tar.gz", package);
    update_package::run({"tar", "-xzf", (scratch / "p.tar.gz").string(), "-C", (scratch / "tree").string()});
    return snapshot(scratch / "tree");
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// The tree of release 0.3.0, with a file large enough for several progress events.
std::vector<Entry> new_tree() {
    return {Entry::d("bin"),
            Entry::f("bin/corvolin", "#!/bin/sh\necho 0.3.0\n", 0755),
            Entry::d("share"),
            Entry::d("share/corvolin"),
            Entry::f("share/corvolin/VERSION", "0.3.0\n"),
            Entry::link("share/corvolin/current", "VERSION"),
            Entry::d("share/corvolin/bin"),
            Entry::f("share/corvolin/bin/hotkey-tap", "#!/bin/sh\n", 0755),
            Entry::d("share/corvolin/icons"),
            Entry::f("share/corvolin/icons/big.bin", random_bytes(3 << 20, 7))};
}

std::string b64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n", &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

std::string b64_encode(const std::string& bytes) { return update_package::base64(bytes); }

// The lines of a minisign file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The signature file with its key id replaced by the one of `pub_file`.
std::string with_key_id_of(const std::string& sig_file, const std::string& pub_file) {
    auto sig = lines_of(sig_file);
    std::string raw = b64_decode(sig[1]);
    std::string key = b64_decode(lines_of(pub_file)[1]);
    raw.replace(2, 8, key.substr(2, 8));
    sig[1] = b64_encode(raw);
    return join_lines(sig);
}

// What every test of the updater shares: two key pairs and a prefix made by
// the install rule.
struct Suite {
    TempDir dir{"updater-suite"};
    Key key = Key::make(dir / "key");
    Key other = Key::make(dir / "other");
    fs::path installed = dir / "installed";
    // Stripped: the tests copy and compare the tree many times, and the
    // sanitizer build's program is large with its debugging data.
    Suite() {
        update_package::run({"cmake", "--install", CORVOLIN_BINARY_DIR, "--prefix", installed.string(), "--strip"});
    }
};

Suite& suite() {
    static Suite s;
    return s;
}

class UpdaterPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Suite& s = suite();
        fs::copy(s.installed, prefix_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        before_ = snapshot(prefix_);
        pubkey_ = s.key.pubkey_b64();
        options_.program = prefix_ / "bin" / "corvolin";
    }

    virtual UpdatePeer& peer() { return http_; }

    framework::testing::HeadlessApp& app() {
        if (!app_) {
            endpoint_ = peer().url("/updater.json");
            endpoints_[0] = endpoint_;
            desc_ = framework::testing::test_description();
            desc_.updater.endpoints = endpoints_;
            desc_.updater.pubkey = pubkey_;
            app_ = std::make_unique<framework::testing::HeadlessApp>(
                desc_, [this](framework::Builder& b) { b.plugin(framework::plugins::updater(options_)); });
        }
        return *app_;
    }

    std::expected<Json, std::string> invoke(const std::string& cmd, Json args = Json::object()) {
        return app().invoke("main", "plugin:updater|" + cmd, std::move(args));
    }

    // Signs `package` with `key` (the build's key by default).
    std::string sign(const std::string& package, bool legacy = false, const Key* key = nullptr) {
        fs::path file = dir_ / "sign" / "package.tar.gz";
        update_package::write_file(file, package);
        return (key ? *key : suite().key).sign(file, legacy);
    }

    // Serves `how` (its body the package) and a manifest offering it as `version`.
    void publish(UpdatePeer::File how, const std::string& signature_file, const std::string& version = "0.3.0") {
        peer().serve("/corvolin-" + version + ".tar.gz", how);
        Json manifest{
            {"version", version},
            {"notes", "Faster dictation."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{std::string(framework::updater::platform_key()),
               {{"url", peer().url("/corvolin-" + version + ".tar.gz")}, {"signature", b64_encode(signature_file)}}}}}};
        peer().serve("/updater.json", UpdatePeer::File::of(manifest.dump()));
    }

    // Listens on a channel of the main window's page; its name.
    std::string channel() {
        auto id = app().invoke("main", "plugin:event|listen", {{"event", "updater:progress"}});
        EXPECT_TRUE(id.has_value());
        return "updater:progress";
    }

    std::vector<Json> channel_messages() {
        app().wait_idle();
        return app().window("main").payloads("updater:progress");
    }

    fs::path download_file() const { return dir_ / "data" / "com.corvolin.app" / "update.tar.gz"; }

    // The prefix as it was, no staging or backup directory, no download.
    void expect_untouched() {
        EXPECT_EQ(snapshot(prefix_), before_);
        EXPECT_FALSE(fs::exists(download_file()));
    }

    TempDir dir_{"updater"};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv endpoint_env_{"CORVOLIN_UPDATE_ENDPOINT", std::nullopt};
    fs::path prefix_ = dir_ / "prefix";
    Snapshot before_;
    std::string pubkey_;
    framework::updater::Options options_;
    UpdatePeer http_;
    std::string endpoint_;
    std::array<std::string_view, 1> endpoints_{};
    framework::AppDescription desc_;
    std::unique_ptr<framework::testing::HeadlessApp> app_;
};

class UpdaterTlsPeerTest : public UpdaterPeerTest {
protected:
    UpdatePeer& peer() override { return tls_; }
    void trust(const UpdatePeer& p) {
        update_package::write_file(dir_ / "ca.pem", p.cert_pem());
        ca_.emplace("SSL_CERT_FILE", (dir_ / "ca.pem").string());
    }
    UpdatePeer tls_{UpdatePeer::Mode::tls, "localhost"};
    std::optional<ScopedEnv> ca_;
};


// ------------------------------------------------------------ versions, addresses

TEST(UpdaterVersions, SemanticVersionOrder) {
    // Each is lower than the next; build metadata does not count.
    const char* ordered[] = {"0.1.9",      "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta",
                             "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",
                             "0.2.0",      "0.2.1",        "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
        auto a = framework::parse_semver(ordered[i]), b = framework::parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(framework::updater::compare_versions(*a, *b), 0);
        EXPECT_GT(framework::updater::compare_versions(*b, *a), 0);
    }
    EXPECT_EQ(framework::updater::compare_versions(*framework::parse_semver("1.2.3+abc"),
                                                   *framework::parse_semver("1.2.3+def")),
              0);
}

TEST(UpdaterAddresses, HttpsAnywherePlainHttpOnlyToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://releases.example/updater.json", true},
        {"http://127.0.0.1:8080/updater.json", true},
        {"http://127.1.2.3/x", true},
        {"http://[::1]:9/x", true},
        {"http://localhost:9/x", true},
        {"http://releases.example/updater.json", false},
        {"http://localhost.example/x", false},
        {"http://127.0.0.1.example/x", false},
        {"http://128.0.0.1/x", false},
        {"http://[::2]/x", false},
        {"http://0.0.0.0/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(framework::updater::check_address(c.url).has_value(), c.allowed);
    }
}

// ------------------------------------------------------------ check

TEST_F(UpdaterPeerTest, CheckAnswersANewerReleaseForThisPlatformOnly) {
    const std::string platform(framework::updater::platform_key());
    auto manifest = [&](Json version, Json platforms) {
        Json m{{"version", version}, {"notes", "Notes."}, {"pub_date", "2026-12-01T10:00:00Z"}};
        m["platforms"] = std::move(platforms);
        return m.dump();
    };
    const Json here{{platform, {{"url", "https://x/p.tar.gz"}, {"signature", "c2ln"}}}};
    const Json found{
        {"version", "0.3.0"}, {"currentVersion", "0.2.0"}, {"date", "2026-12-01T10:00:00Z"}, {"body", "Notes."}};
    const std::string bad = "malformed update manifest: ";
    struct Case {
        std::string body;
        std::expected<Json, std::string> answer;
        bool error_prefix_only = false;  // the JSON reader's own wording follows
    };
    const Case cases[] = {
        {manifest("0.3.0", here), found},
        {manifest("0.2.1-beta.1", here), Json{{"version", "0.2.1-beta.1"},
                                              {"currentVersion", "0.2.0"},
                                              {"date", "2026-12-01T10:00:00Z"},
                                              {"body", "Notes."}}},
        {manifest("0.2.0", here), Json(nullptr)},
        {manifest("0.2.0-rc.9", here), Json(nullptr)},
        {manifest("0.1.10", here), Json(nullptr)},
        {manifest("0.3.0", Json{{"windows-x86_64", here[platform]}}), Json(nullptr)},
        {Json{{"version", "0.3.0"}, {"platforms", here}}.dump(),
         Json{{"version", "0.3.0"}, {"currentVersion", "0.2.0"}, {"date", nullptr}, {"body", nullptr}}},
        {"<html>", err(bad), true},
        {Json{{"platforms", here}}.dump(), err(bad + "missing field `version`")},
        {manifest("1.0", here), err(bad + "invalid version `1.0`")},
        {manifest(3, here), err(bad + "invalid type for `version`, expected a string")},
        {manifest("0.3.0", Json{{platform, {{"url", "https://x/p.tar.gz"}}}}), err(bad + "missing field `signature`")},
        {Json{{"version", "0.3.0"}}.dump(), err(bad + "missing field `platforms`")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer().serve("/updater.json", UpdatePeer::File::of(c.body));
        auto answer = invoke("check");
        if (c.error_prefix_only)
            EXPECT_TRUE(!answer && answer.error().starts_with(c.answer.error()))
                << (answer ? answer->dump() : answer.error());
        else
            EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(peer().count("/updater.json"), std::size(cases));
}

TEST_F(UpdaterPeerTest, CheckFollowsTheEndpointOverrideAndReportsFailures) {
    peer().serve("/other.json", UpdatePeer::File::of(R"({"version":"0.2.0","platforms":{}})"));
    {
        ScopedEnv env("CORVOLIN_UPDATE_ENDPOINT", "  " + peer().url("/other.json") + "\n");
        EXPECT_EQ(invoke("check"), Json(nullptr));
    }
    EXPECT_EQ(peer().count("/other.json"), 1u);
    // The description's endpoint again: nothing is served there.
    EXPECT_EQ(invoke("check"), err("request to " + peer().url("/updater.json") + " failed (404)"));

    // A redirect to this machine is followed; one to another machine over
    // plain http is refused without a request.
    UpdatePeer::File moved = UpdatePeer::File::of("");
    moved.status = 302;
    moved.location = peer().url("/other.json");
    peer().serve("/updater.json", moved);
    EXPECT_EQ(invoke("check"), Json(nullptr));
    moved.location = "http://192.0.2.1/updater.json";
    peer().serve("/updater.json", moved);
    EXPECT_EQ(invoke("check"), err("refusing plain http to another machine: http://192.0.2.1/updater.json"));
    EXPECT_EQ(peer().count("/other.json"), 2u);

    // A manifest slower than its deadline.
    options_.deadlines.manifest = std::chrono::milliseconds(300);
    app_.reset();
    UpdatePeer::File slow = UpdatePeer::File::of("{}");
    slow.delay = std::chrono::seconds(5);
    peer().serve("/updater.json", slow);
    auto late = invoke("check");
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().starts_with("request to " + peer().url("/updater.json") + " failed: ")) << late.error();
    EXPECT_NE(late.error().find("imed out"), std::string::npos) << late.error();
}

TEST_F(UpdaterPeerTest, PlainHttpToAnotherMachineIsRefusedBeforeAnyRequest) {
    ScopedEnv env("CORVOLIN_UPDATE_ENDPOINT", "http://releases.example.invalid/updater.json");
    EXPECT_EQ(invoke("check"), err("refusing plain http to another machine: "
                                   "http://releases.example.invalid/updater.json"));
    // A manifest on this machine naming a package elsewhere over plain http.
    ScopedEnv local("CORVOLIN_UPDATE_ENDPOINT", peer().url("/updater.json"));
    std::string package = update_package::tar_gz(new_tree());
    auto m = Json{{"version", "0.3.0"},
                  {"platforms",
                   {{std::string(framework::updater::platform_key()),
                     {{"url", "http://192.0.2.1/corvolin.tar.gz"}, {"signature", b64_encode(sign(package))}}}}}};
    peer().serve("/updater.json", UpdatePeer::File::of(m.dump()));
    ASSERT_TRUE(invoke("check").has_value());
    EXPECT_EQ(invoke("download_and_install"),
              err("refusing plain http to another machine: http://192.0.2.1/corvolin.tar.gz"));
    expect_untouched();
}

TEST_F(UpdaterTlsPeerTest, HttpsIsCheckedAgainstTheTrustedCertificates) {
    std::string package = update_package::tar_gz(new_tree());
    publish(UpdatePeer::File::of(package), sign(package));
    // Not trusted yet: the system's store does not know the test certificate.
    auto untrusted = invoke("check");
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("request to " + peer().url("/updater.json") + " failed: "))
        << untrusted.error();
    EXPECT_TRUE(untrusted.error().ends_with("SSL certificate problem: self-signed certificate")) << untrusted.error();
    EXPECT_EQ(peer().count("/updater.json"), 0u);
    trust(peer());
    auto found = invoke("check");
    ASSERT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());
    EXPECT_EQ((*found)["version"], "0.3.0");
    EXPECT_EQ(invoke("download_and_install"), Json(nullptr));
    EXPECT_EQ(snapshot(prefix_), unpacked_by_tar(package, dir_ / "tar"));
}

TEST_F(UpdaterTlsPeerTest, ACertificateForAnotherHostIsRefused) {
    UpdatePeer elsewhere(UpdatePeer::Mode::tls, "other.example");
    trust(elsewhere);
    elsewhere.serve("/updater.json", UpdatePeer::File::of(R"({"version":"0.3.0","platforms":{}})"));
    ScopedEnv env("CORVOLIN_UPDATE_ENDPOINT", elsewhere.url("/updater.json", "localhost"));
    auto answer = invoke("check");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("request to " + elsewhere.url("/updater.json", "localhost") + " failed: "))
        << answer.error();
    EXPECT_TRUE(
        answer.error().ends_with("no alternative certificate subject name matches target host name 'localhost'"))
        << answer.error();
    EXPECT_EQ(elsewhere.count("/updater.json"), 0u);
}

// ------------------------------------------------------------ download and install

TEST_F(UpdaterPeerTest, ProgressComesInOrderAndSumsToTheBytes) {
    std::string package = update_package::tar_gz(new_tree());
    const Snapshot expected = unpacked_by_tar(package, dir_ / "tar");
    for (auto framing : {UpdatePeer::Framing::length, UpdatePeer::Framing::chunked}) {
        SCOPED_TRACE(framing == UpdatePeer::Framing::length ? "with a length" : "without a length");
        fs::remove_all(prefix_);
        fs::copy(suite().installed, prefix_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        app_.reset();
        UpdatePeer::File how = UpdatePeer::File::of(package);
        how.framing = framing;
        publish(how, sign(package));
        ASSERT_TRUE(invoke("check").has_value());
        std::string name = channel();
        EXPECT_EQ(invoke("download_and_install", {{"onEvent", name}}), Json(nullptr));
        auto messages = channel_messages();
        ASSERT_GE(messages.size(), 3u);
        Json length = framing == UpdatePeer::Framing::length ? Json(package.size()) : Json(nullptr);
        EXPECT_EQ(messages.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", length}}}}));
        EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
            ASSERT_EQ(messages[i]["event"], "Progress") << messages[i].dump();
            sum += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(sum, package.size());
        // Only the calling window heard it.
        EXPECT_TRUE(app().window("pill").payloads(name).empty());
        EXPECT_EQ(snapshot(prefix_), expected);
        EXPECT_FALSE(fs::exists(download_file()));
    }
}

TEST_F(UpdaterPeerTest, DownloadThenInstallApart) {
    EXPECT_EQ(invoke("download"), err("no update to download"));
    EXPECT_EQ(invoke("install"), err("no downloaded update to install"));
    std::string package = update_package::tar_gz(new_tree());
    publish(UpdatePeer::File::of(package), sign(package));
    ASSERT_TRUE(invoke("check").has_value());
    EXPECT_EQ(invoke("download"), Json(nullptr));
    EXPECT_EQ(update_package::read_file(download_file()), package);
    EXPECT_EQ(snapshot(prefix_), before_);
    EXPECT_EQ(invoke("install"), Json(nullptr));
    EXPECT_EQ(snapshot(prefix_), unpacked_by_tar(package, dir_ / "tar"));
    EXPECT_FALSE(fs::exists(download_file()));
    EXPECT_EQ(invoke("install"), err("no downloaded update to install"));
}

TEST_F(UpdaterPeerTest, APackageThatStopsComingEndsAtItsDeadline) {
    options_.deadlines.stall = std::chrono::seconds(1);
    std::string package = update_package::tar_gz(new_tree());
    UpdatePeer::File stuck = UpdatePeer::File::of(package);
    stuck.delay = std::chrono::seconds(30);
    publish(stuck, sign(package));
    ASSERT_TRUE(invoke("check").has_value());
    auto answer = invoke("download_and_install");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("request to " + peer().url("/corvolin-0.3.0.tar.gz") + " failed: "))
        << answer.error();
    EXPECT_NE(answer.error().find("Operation too slow"), std::string::npos) << answer.error();
    expect_untouched();
}

TEST_F(UpdaterPeerTest, ACutBodyInstallsNothing) {
    std::string package = update_package::tar_gz(new_tree());
    std::string signature = sign(package);
    for (auto framing : {UpdatePeer::Framing::length, UpdatePeer::Framing::chunked, UpdatePeer::Framing::close}) {
        SCOPED_TRACE(static_cast<int>(framing));
        UpdatePeer::File how = UpdatePeer::File::of(package);
        how.framing = framing;
        how.cut_at = package.size() / 2;
        publish(how, signature);
        ASSERT_TRUE(invoke("check").has_value());
        auto answer = invoke("download_and_install");
        ASSERT_FALSE(answer);
        if (framing == UpdatePeer::Framing::close)
            // Nothing in the transfer shows the cut; the signature does.
            EXPECT_EQ(answer.error(), "the signature does not match the package");
        else
            EXPECT_TRUE(answer.error().starts_with("request to ")) << answer.error();
        expect_untouched();
    }
}

TEST_F(UpdaterPeerTest, OnlyPackagesSignedWithTheBuildsKeyInstall) {
    const std::string package = update_package::tar_gz(new_tree());
    const Snapshot installed = unpacked_by_tar(package, dir_ / "tar");
    const std::string good = sign(package);
    const std::string pub = suite().key.pub_file();
    std::string changed = package;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
    const std::string by_other = sign(package, false, &suite().other);
    auto trusted_changed = lines_of(good);
    trusted_changed[2] += "x";
    auto key_id_changed = lines_of(good);
    {
        std::string raw = b64_decode(key_id_changed[1]);
        raw[3] = static_cast<char>(raw[3] ^ 1);
        key_id_changed[1] = b64_encode(raw);
    }
    struct Case {
        const char* what;
        std::string served;
        std::string signature;
        std::expected<Json, std::string> answer;
    };
    const Case cases[] = {
        {"one changed byte", changed, good, err("the signature does not match the package")},
        {"another key", package, by_other, err("the package is signed with another key")},
        {"another key passing for ours", package, with_key_id_of(by_other, pub),
         err("the signature does not match the package")},
        {"another key id", package, join_lines(key_id_changed), err("the package is signed with another key")},
        {"a changed trusted comment", package, join_lines(trusted_changed),
         err("the trusted comment does not match its signature")},
        {"a truncated signature", package, good.substr(0, good.size() / 2), err("malformed signature")},
        {"the prehashed form", package, good, Json(nullptr)},
        {"the legacy form", package, sign(package, true), Json(nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix_);
        fs::copy(suite().installed, prefix_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        publish(UpdatePeer::File::of(c.served), c.signature);
        ASSERT_TRUE(invoke("check").has_value());
        EXPECT_EQ(invoke("download_and_install"), c.answer);
        if (c.answer)
            EXPECT_EQ(snapshot(prefix_), installed);
        else
            expect_untouched();
        EXPECT_FALSE(fs::exists(download_file()));
    }
}

TEST_F(UpdaterPeerTest, UnsafeEntriesAreRefusedEvenWhenSigned) {
    auto with = [](std::vector<Entry> extra) {
        auto tree = new_tree();
        tree.insert(tree.end(), extra.begin(), extra.end());
        return update_package::tar_gz(tree);
    };
    std::vector<Entry> no_program = new_tree();
    std::erase_if(no_program, [](const Entry& e) { return e.name == "bin/corvolin"; });
    std::vector<Entry> not_runnable = new_tree();
    for (auto& e : not_runnable)
        if (e.name == "bin/corvolin") e.mode = 0644;
    struct Case {
        std::string package;
        std::string error;
    };
    const std::string out = "the package holds a link leading out of its tree: ";
    const Case cases[] = {
        {with({Entry::f("../x", "x")}), "the package holds a path leaving its tree: ../x"},
        {with({Entry::f("share/corvolin/../../../x", "x")}),
         "the package holds a path leaving its tree: share/corvolin/../../../x"},
        {with({Entry::f("/etc/x", "x")}), "the package holds an absolute path: /etc/x"},
        {with({Entry::link("share/corvolin/passwd", "/etc/passwd")}), out + "share/corvolin/passwd"},
        {with({Entry::link("share/corvolin/up", "../../../outside")}), out + "share/corvolin/up"},
        // Each link stays inside on its own; through the first the second leaves.
        {with({Entry::link("bin/up", ".."), Entry::link("bin/away", "up/..")}), out + "bin/away"},
        {with({Entry::f("etc/corvolin.conf", "x")}), "the package holds an unexpected entry: etc"},
        {update_package::tar_gz(no_program), "the package holds no executable bin/corvolin"},
        {update_package::tar_gz(not_runnable), "the package holds no executable bin/corvolin"},
        {"not an archive at all", "the package is not a readable archive: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        publish(UpdatePeer::File::of(c.package), sign(c.package));
        ASSERT_TRUE(invoke("check").has_value());
        auto answer = invoke("download_and_install");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        expect_untouched();
        EXPECT_FALSE(fs::exists(dir_ / "outside"));
    }
}

TEST_F(UpdaterPeerTest, AFailedRenamePutsTheOldTreeBack) {
    const std::string package = update_package::tar_gz(new_tree());
    update_package::write_file(dir_ / "p.tar.gz", package);
    int steps = 0;
    framework::updater::InstallOptions count;
    count.rename = [&](const fs::path& from, const fs::path& to) {
        ++steps;
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    // A dry run in another prefix counts the steps of the swap.
    fs::copy(suite().installed, dir_ / "count", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(framework::updater::install_package(dir_ / "p.tar.gz", dir_ / "count", count));
    ASSERT_GT(steps, 2);
    for (int fail_at = 1; fail_at <= steps; ++fail_at) {
        SCOPED_TRACE(fail_at);
        int n = 0;
        framework::updater::InstallOptions failing;
        failing.rename = [&](const fs::path& from, const fs::path& to) {
            if (++n == fail_at) return std::make_error_code(std::errc::io_error);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        };
        auto result = framework::updater::install_package(dir_ / "p.tar.gz", prefix_, failing);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("cannot move ")) << result.error();
        EXPECT_EQ(snapshot(prefix_), before_);
    }
}

TEST_F(UpdaterPeerTest, ACopyRunFromItsBuildTreeRefuses) {
    options_.program = fs::path(CORVOLIN_BINARY_DIR) / "corvolin";
    std::string package = update_package::tar_gz(new_tree());
    publish(UpdatePeer::File::of(package), sign(package));
    ASSERT_TRUE(invoke("check").has_value());
    EXPECT_EQ(invoke("download_and_install"),
              err("this copy runs from its build tree: updates install only into an installed copy"));
    EXPECT_EQ(peer().count("/corvolin-0.3.0.tar.gz"), 0u);
    EXPECT_TRUE(framework::updater::install_prefix(prefix_ / "bin" / "corvolin").has_value());
}

// ------------------------------------------------------------ restart

TEST(UpdaterRestart, RestartRunsTheProgramAsStarted) {
    const fs::path started = fs::read_symlink("/proc/self/exe");
    std::vector<std::pair<fs::path, std::vector<std::string>>> runs;
    auto restart = framework::plugins::restart_with([&](const fs::path& path, const std::vector<std::string>& args) {
        runs.emplace_back(path, args);
        return std::string("stopped here");
    });
    EXPECT_EQ(restart(), "stopped here");
    ASSERT_EQ(runs.size(), 1u);
    // The file's own path, not /proc/self/exe: after an install that link
    // names the old, deleted file.
    EXPECT_EQ(runs[0].first, started);
    EXPECT_EQ(runs[0].first, framework::plugins::program_at_start().path);
    std::string cmdline = update_package::read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        auto end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(runs[0].second, args);
}

}  // namespace updater_test
