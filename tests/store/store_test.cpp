#include "store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "base/diag.hpp"
#include "base/json_util.hpp"

namespace fs = std::filesystem;

namespace store_test {

const std::string kDash = "\xE2\x80\x94";

struct Row {
    std::string name;
    bool operator==(const Row&) const = default;
};

// A collection of {"name": text} records, read strictly.
std::expected<std::vector<Row>, std::string> parse_rows(std::string_view bytes) {
    auto doc = json_util::parse_strict(bytes);
    if (!doc) return std::unexpected(doc.error());
    return json_util::read([&] {
        json_util::require_array(*doc, "a sequence", {});
        std::vector<Row> rows;
        for (const auto& e : *doc) rows.push_back({json_util::ObjectReader(e, "struct Row").req_str("name")});
        return rows;
    });
}

std::string rows_text(const std::vector<Row>& rows) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : rows) arr.push_back({{"name", r.name}});
    return json_util::to_pretty(arr);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("corvolin-store-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "history.json";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, file;
};

TEST_F(StoreTest, LoadVecSetsBadFilesAsideAndStartsEmpty) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* error;    // nullptr: no line expected
    };
    const Case cases[] = {
        {"missing", nullptr, nullptr},
        {"empty file", "", "EOF while parsing a value at line 1 column 1"},
        {"not JSON", "[{\"name\": ", "EOF while parsing a value at line 1 column 11"},
        {"object where a list belongs", "{\"name\": \"a\"}", "invalid type: map, expected a sequence"},
        {"record missing its key", "[{\"nom\": \"a\"}]", "missing field `name`"},
        {"duplicate key", "[{\"name\": \"a\", \"name\": \"b\"}]", "duplicate field `name` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(fs::path(file.string() + ".corrupt"));
        if (c.content) spit(file, c.content);
        diag::Capture cap;
        auto rows = store::load_vec<Row>(file, "history", parse_rows);
        EXPECT_TRUE(rows.empty());
        if (!c.error) {
            EXPECT_TRUE(cap.all_lines().empty());
            EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
            continue;
        }
        std::string p = file.string();
        EXPECT_EQ(cap.err_lines(),
                  std::vector<std::string>{"[history] corrupt JSON at " + p + " (" + c.error + "); preserved as " + p +
                                           ".corrupt " + kDash +
                                           " starting empty; recover from the .corrupt file if needed"});
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(slurp(p + ".corrupt"), c.content);
    }
}

TEST_F(StoreTest, LoadVecReadsGoodFilesAndASecondQuarantineReplacesTheFirst) {
    spit(file, rows_text({{"a"}, {"b"}}));
    EXPECT_EQ(store::load_vec<Row>(file, "history", parse_rows), (std::vector<Row>{{"a"}, {"b"}}));

    diag::Capture cap;
    spit(file, "first bad");
    store::load_vec<Row>(file, "history", parse_rows);
    spit(file, "second bad");
    store::load_vec<Row>(file, "history", parse_rows);
    EXPECT_EQ(slurp(file.string() + ".corrupt"), "second bad");
    EXPECT_EQ(cap.err_lines().size(), 2u);
}

TEST_F(StoreTest, UnreadableCollectionIsSetAsideNotOverwritten) {
    // A directory in place of the file cannot be read as one.
    fs::create_directories(file / "inside");
    diag::Capture cap;
    EXPECT_TRUE(store::load_vec<Row>(file, "history", parse_rows).empty());
    std::string p = file.string();
    EXPECT_EQ(cap.err_lines(),
              std::vector<std::string>{"[history] read " + p + ": Is a directory (os error 21) " + kDash +
                                       " starting empty; recover from the .corrupt file if needed"});
    EXPECT_TRUE(fs::exists(fs::path(p + ".corrupt") / "inside"));
    ASSERT_TRUE(store::atomic_write(file, rows_text({{"new"}})).has_value());
}

TEST_F(StoreTest, NothingIsSavedOverAFileThatCouldNotBeSetAside) {
    // "{file}.corrupt" is a non-empty directory, so the rename fails.
    fs::create_directories(fs::path(file.string() + ".corrupt") / "x");
    spit(file, "[{\"name\": \"precious\"");  // cut short
    diag::Capture cap;
    EXPECT_TRUE(store::load_vec<Row>(file, "history", parse_rows).empty());
    ASSERT_EQ(cap.err_lines().size(), 1u);

    auto w = store::atomic_write(file, rows_text({{"new"}}));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "not replacing " + file.string() + ": it could not be read and could not be set aside");
    EXPECT_EQ(slurp(file), "[{\"name\": \"precious\"");

    // Once it can be set aside, saving works again.
    fs::remove_all(file.string() + ".corrupt");
    store::load_vec<Row>(file, "history", parse_rows);
    EXPECT_EQ(slurp(file.string() + ".corrupt"), "[{\"name\": \"precious\"");
    EXPECT_TRUE(store::atomic_write(file, rows_text({{"new"}})).has_value());
}

TEST_F(StoreTest, ReadJsonSeparatesMissingUnreadableAndCorrupt) {
    auto parse_one = [](std::string_view b) -> std::expected<Row, std::string> {
        auto doc = json_util::parse_strict(b);
        if (!doc) return std::unexpected(doc.error());
        return json_util::read([&] { return Row{json_util::ObjectReader(*doc, "struct Row").req_str("name")}; });
    };
    fs::path f = dir / "window.json";
    diag::Capture cap;

    auto missing = store::read_json<Row>(f, parse_one);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    spit(f, R"({"name":"w"})");
    auto ok = store::read_json<Row>(f, parse_one);
    ASSERT_TRUE(ok.has_value() && ok->has_value());
    EXPECT_EQ((*ok)->name, "w");

    spit(f, R"({"name":1})");
    auto bad = store::read_json<Row>(f, parse_one);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "corrupt JSON at " + f.string() +
                               " (invalid type: integer `1`, expected a string); preserved as " + f.string() +
                               ".corrupt");
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(fs::exists(f.string() + ".corrupt"));

    fs::create_directories(f);
    auto unreadable = store::read_json<Row>(f, parse_one);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "read " + f.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(f));  // a single record's file stays where it is
    EXPECT_TRUE(cap.all_lines().empty());
}

TEST_F(StoreTest, AtomicWriteFailuresLeaveTheTargetIntact) {
    // No directory: nothing is created.
    fs::path nowhere = dir / "absent" / "x.json";
    auto r = store::atomic_write(nowhere, "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "create " + nowhere.string() + ".tmp: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "absent"));

    // The write fails after the temporary file was created (file size limit).
    spit(file, "old content");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto w = store::atomic_write(file, "much longer new content");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "write " + file.string() + ".tmp: File too large (os error 27)");
    EXPECT_EQ(slurp(file), "old content");
    EXPECT_TRUE(fs::exists(file.string() + ".tmp"));

    // The rename fails: the target is a non-empty directory.
    fs::path blocked = dir / "blocked.json";
    fs::create_directories(blocked / "x");
    auto rn = store::atomic_write(blocked, "data");
    ASSERT_FALSE(rn.has_value());
    EXPECT_EQ(rn.error().rfind("rename " + blocked.string() + ".tmp -> " + blocked.string() + ": ", 0), 0u);
    EXPECT_TRUE(fs::exists(blocked / "x"));

    // The next good write replaces both the target and the leftover.
    ASSERT_TRUE(store::atomic_write(file, "new").has_value());
    EXPECT_EQ(slurp(file), "new");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(StoreTest, PrivateModeHoldsEvenOverALeftoverTemporaryFile) {
    fs::path secret = dir / "auth.json";
    spit(secret.string() + ".tmp", "stale");
    ::chmod((secret.string() + ".tmp").c_str(), 0644);
    mode_t old_mask = ::umask(0);
    auto r = store::atomic_write(secret, "{}", 0600);
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(secret), "{}");
}

TEST_F(StoreTest, ConcurrentAppendsUnderTheLockAreAllKept) {
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto guard = store::lock();
                auto rows = store::load_vec<Row>(file, "history", parse_rows);
                rows.push_back({std::to_string(t) + "-" + std::to_string(i)});
                ASSERT_TRUE(store::atomic_write(file, rows_text(rows)).has_value());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(store::load_vec<Row>(file, "history", parse_rows).size(), std::size_t(kThreads * kEach));
}

TEST_F(StoreTest, LockIsFreeAgainAfterAHolderFailed) {
    try {
        auto guard = store::lock();
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {}
    std::unique_lock probe(store::STORE_LOCK, std::try_to_lock);
    EXPECT_TRUE(probe.owns_lock());
}

}  // namespace store_test
