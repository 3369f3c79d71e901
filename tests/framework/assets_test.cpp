// The embedded front-end table: SipHash-1-3, the perfect-hash index, building a
// table from a directory (as the build-time generator does), lookups, the
// script hash and content types.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "asset_build.hpp"
#include "framework/assets.hpp"
#include "framework/description.hpp"
#include "framework/siphash.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using framework::AssetTable;
namespace assetgen = framework::assetgen;

namespace assets_test {

std::string bytes_0_to(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

constexpr std::uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, PublishedVectorsOfTheReferenceKey) {
    // 16 output bytes, first word little-endian then second word, for the empty
    // message under the key 00 01 .. 0f.
    const auto h24 = framework::siphash128<2, 4>(kK0, kK1, "");
    EXPECT_EQ(h24.low, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(h24.high, 0x930255c71472f66dULL);
    const auto h13 = framework::siphash13_128(kK0, kK1, "");
    EXPECT_EQ(h13.low, 0xbea58827b2bc7ee7ULL);
    EXPECT_EQ(h13.high, 0x013030dd6adb62fdULL);
}

TEST(SipHash, OneThreeAcrossBlockBoundaries) {
    // Messages 00 01 .. (n-1): values from an independent implementation of the
    // algorithm that reproduces the published vectors above.
    struct Case {
        std::size_t n;
        std::uint64_t low, high;
    };
    const Case cases[] = {
        {1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},  {7, 0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL},
        {8, 0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},  {9, 0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL},
        {15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL}, {16, 0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL},
        {17, 0x8d66bb3ff9264123ULL, 0xecf7bdfee8125197ULL}, {63, 0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL},
    };
    for (const auto& c : cases) {
        const auto h = framework::siphash13_128(kK0, kK1, bytes_0_to(c.n));
        EXPECT_EQ(h.low, c.low) << c.n;
        EXPECT_EQ(h.high, c.high) << c.n;
    }
    // With the index's key layout (k0 = 0) on a page path.
    const auto h = framework::siphash13_128(0, 0xe207de9eb6020399ULL, "/index.html");
    EXPECT_EQ(h.low, 0x67e90f015ba0187fULL);
    EXPECT_EQ(h.high, 0x8e34b778be836062ULL);
    const auto p = framework::phf_hashes("/index.html", 0xe207de9eb6020399ULL);
    EXPECT_EQ(p.g, 0x67e90f01u);
    EXPECT_EQ(p.f1, 0x5ba0187fu);
    EXPECT_EQ(p.f2, 0xbe836062u);
}

TEST(AssetIndex, EveryKeyGetsItsOwnSlot) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {1u, 2u, 5u, 6u, 168u, 1000u}) {
        std::set<std::string> distinct;
        while (distinct.size() < n) distinct.insert("/assets/f-" + std::to_string(rng()) + ".woff2");
        const std::vector<std::string> keys(distinct.begin(), distinct.end());
        const auto index = assetgen::build_index(keys);
        ASSERT_TRUE(index) << n;
        EXPECT_EQ(index->displacements.size(), (n + 4) / 5);
        std::set<std::size_t> used;
        for (std::size_t i = 0; i < n; ++i) {
            const auto slot =
                framework::phf_slot(framework::phf_hashes(keys[i], index->hash_key), index->displacements, n);
            EXPECT_EQ(slot, index->slots[i]);
            // The rule spelled out on the raw hash halves.
            const auto h = framework::siphash13_128(0, index->hash_key, keys[i]);
            const auto& d = index->displacements[(h.low >> 32) % index->displacements.size()];
            const std::uint32_t mixed =
                d.d2 + static_cast<std::uint32_t>(h.low) * d.d1 + static_cast<std::uint32_t>(h.high);
            EXPECT_EQ(slot, mixed % n);
            used.insert(slot);
        }
        EXPECT_EQ(used.size(), n);
        EXPECT_LT(*used.rbegin(), n);
    }
}

class AssetTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvolin-assets-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        dist_ = dir_ / "dist";
        fs::create_directories(dist_ / "assets");
        fs::create_directories(dist_ / "audio");
        write("index.html",
              "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\" />"
              "<link rel=\"icon\" type=\"image/svg+xml\" href=\"/page-icon.svg\" />"
              "<title>CorvoLin</title>"
              "<script type=\"module\" crossorigin src=\"/assets/index-Ab12Cd34.js\"></script>"
              "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-Ef56Gh78.css\"></head>"
              "<body><div id=\"root\"></div></body></html>\n");
        std::string script;
        std::mt19937 rng(3);
        for (int i = 0; i < 3000; ++i) script += "export const v" + std::to_string(rng() % 997) + " = 1;\n";
        write("assets/index-Ab12Cd34.js", script);
        write("assets/index-Ef56Gh78.css", "body{margin:0}\n#root{height:100%}\n");
        std::string binary;
        for (int i = 0; i < 5000; ++i) binary += static_cast<char>(rng());
        write("assets/inter-latin-400-normal-Zz9Yy8Xx.woff2", binary);
        write("audio/silence.mp3", "");
        write("page-icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& rel, const std::string& data) {
        std::ofstream(dist_ / rel, std::ios::binary) << data;
        files_[rel] = data;
    }

    fs::path dir_, dist_;
    std::map<std::string, std::string> files_;
};

TEST_F(AssetTreeTest, BuiltTableFindsEveryFileAndNothingElse) {
    auto built = assetgen::build(dist_, {.threads = 2});
    ASSERT_TRUE(built) << built.error();
    const AssetTable table = (*built)->table();
    ASSERT_EQ(table.size(), files_.size());
    EXPECT_EQ(table.displacements().size(), 2u);

    for (const auto& [rel, data] : files_) {
        const std::string key = "/" + rel;
        const auto slot = table.slot_of(key);
        ASSERT_TRUE(slot);
        EXPECT_EQ(table.entries()[*slot].key, key);  // its own entry
        const auto asset = table.get(key);
        ASSERT_TRUE(asset) << key;
        EXPECT_EQ(asset->key, key);
        const auto back = table.decompress(key);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, data) << key;
    }
    for (const char* absent : {"/INDEX.HTML", "index.html", "/index.htm", "", "/", "/assets/", "/index.html/",
                               "/assets/index-Ab12Cd34.JS"}) {
        EXPECT_FALSE(table.get(absent)) << absent;
    }
    EXPECT_FALSE(table.decompress("/nope.js"));
}

TEST_F(AssetTreeTest, ScriptHashIsTheSha256OfThePagesModuleScript) {
    auto built = assetgen::build(dist_);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ((*built)->script_key, "/assets/index-Ab12Cd34.js");

    // Independently: the openssl tool over the same file.
    const std::string cmd =
        "openssl dgst -sha256 -binary '" + (dist_ / "assets/index-Ab12Cd34.js").string() + "' | openssl base64 -A";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string b64;
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) b64 += buf;
    ASSERT_EQ(::pclose(p), 0);
    while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
    ASSERT_EQ(b64.size(), 44u);

    const AssetTable table = (*built)->table();
    EXPECT_EQ(table.script_hash(), "'sha256-" + b64 + "'");
    EXPECT_EQ(table.script_hash().size(), 53u);
    ASSERT_EQ(table.global_csp().size(), 1u);
    EXPECT_EQ(table.global_csp()[0].kind, framework::CspHashKind::Script);
    // The published SHA-256 of "abc".
    EXPECT_EQ(assetgen::csp_script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST_F(AssetTreeTest, PageWithoutModuleScriptHasNoHashAndAMissingScriptFailsTheBuild) {
    write("index.html", "<html><body><script src=\"/plain.js\"></script></body></html>");
    auto built = assetgen::build(dist_);
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE((*built)->table().script_hash().empty());

    write("index.html", "<script type=\"module\" src=\"/assets/gone.js\"></script>");
    auto broken = assetgen::build(dist_);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("/assets/gone.js"), std::string::npos);
}

TEST(AssetBuild, MainScriptOfAPage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(<script type="module" crossorigin src="/assets/index-Cw5CZ93j.js"></script>)", "/assets/index-Cw5CZ93j.js"},
        {R"(<SCRIPT SRC='./assets/a.js' TYPE=module></SCRIPT>)", "/assets/a.js"},
        {R"(<script src="assets/b.js?v=2" type="module">)", "/assets/b.js"},
        {R"(<script src="/x.js"></script><script type="module" src="/y.js"></script>)", "/y.js"},
        {R"(<script type="module" src="https://cdn.example/z.js"></script>)", ""},
        {R"(<script type="module">import "/inline.js"</script>)", ""},
        {R"(<script data-type="module" src="/d.js"></script>)", ""},
        {"<p>no script</p>", ""},
    };
    for (const auto& [html, key] : cases) EXPECT_EQ(assetgen::main_script_key(html), key) << html;
}

int run(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AssetTreeTest, GeneratorProgramWritesTheSameTable) {
    const fs::path gen = fs::path(CORVOLIN_BINARY_DIR) / "appconfig" / "corvolin_asset_gen";
    ASSERT_TRUE(fs::exists(gen));
    const fs::path out = dir_ / "out";
    ASSERT_EQ(run("'" + gen.string() + "' '" + dist_.string() + "' '" + out.string() + "' > /dev/null"), 0);

    auto built = assetgen::build(dist_);
    ASSERT_TRUE(built);
    std::ifstream blob(out / "assets_blob.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(blob)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string((*built)->blob.begin(), (*built)->blob.end()));

    std::ifstream src(out / "assets_table.cpp");
    const std::string cpp((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
    for (const auto& e : (*built)->entries) EXPECT_NE(cpp.find("\"" + std::string(e.key) + "\""), std::string::npos);
    EXPECT_NE(cpp.find(std::string((*built)->table().script_hash())), std::string::npos);
    std::ifstream s(out / "assets_data.S");
    const std::string asm_text((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    EXPECT_NE(asm_text.find(".incbin"), std::string::npos);

    // Without a built page the fallback directory is embedded instead.
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    const fs::path out2 = dir_ / "out2";
    ASSERT_EQ(run("'" + gen.string() + "' --fallback '" + dist_.string() + "' '" + empty.string() + "' '" +
                  out2.string() + "' > /dev/null"),
              0);
    std::ifstream blob2(out2 / "assets_blob.bin", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(blob2)), std::istreambuf_iterator<char>()), bytes);

    EXPECT_NE(
        run("'" + gen.string() + "' '" + (dir_ / "missing").string() + "' '" + out2.string() + "' > /dev/null 2>&1"),
        0);
}

TEST(AssetTable, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-Cw5CZ93j.js", "text/javascript"},
        {"/a.mjs", "text/javascript"},
        {"/assets/index-pAOZ89hd.css", "text/css"},
        {"/m.json", "application/json"},
        {"/a.js.map", "application/json"},
        {"/page-icon.svg", "image/svg+xml"},
        {"/corvolin.png", "image/png"},
        {"/assets/dictation-CZhhB9HP.jpg", "image/jpeg"},
        {"/x.JPEG", "image/jpeg"},
        {"/x.gif", "image/gif"},
        {"/x.webp", "image/webp"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/assets/inter-latin-400-normal-x.woff", "font/woff"},
        {"/assets/inter-latin-400-normal-x.woff2", "font/woff2"},
        {"/f.ttf", "font/ttf"},
        {"/f.otf", "font/otf"},
        {"/audio/slow-bloom.mp3", "audio/mpeg"},
        {"/a.wav", "audio/wav"},
        {"/a.ogg", "audio/ogg"},
        {"/robots.txt", "text/plain"},
        {"/m.wasm", "application/wasm"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
        {"/x.bin", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(AssetTable::content_type(key), type) << key;
}

TEST(AssetTable, EmbeddedTableIsConsistent) {
    // Whatever front end this build embedded (the real one or the fallback page).
    const AssetTable& table = appconfig::assets();
    ASSERT_GT(table.size(), 0u);
    std::size_t total = 0;
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        const auto& e = table.entries()[slot];
        EXPECT_EQ(table.slot_of(e.key), slot) << e.key;
        EXPECT_TRUE(e.key.starts_with("/")) << e.key;
        total += e.size;
    }
    EXPECT_GT(total, 0u);
    const auto page = table.decompress("/index.html");
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->find("<div id=\"root\">"), std::string::npos);
    if (!table.script_hash().empty()) {
        EXPECT_EQ(table.script_hash().size(), 53u);
    }
}

TEST(AssetTable, EmptyTableFindsNothing) {
    const AssetTable table;
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_FALSE(table.slot_of("/index.html"));
}

}  // namespace assets_test
