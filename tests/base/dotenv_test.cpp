#include "base/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace dotenv_test {

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("corvolin-env-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DotenvParseTest, LinesAreAppliedUntilTheFirstMalformedOne) {
    struct Case {
        const char* text;
        Pairs want;
    };
    const Case cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\nexport C=3\n", {{"C", "3"}}},
        {"D=\"quoted # not a comment\"\nE='single \\n kept'\n",
         {{"D", "quoted # not a comment"}, {"E", "single \\n kept"}}},
        {"F=\"line\\nbreak\"\n", {{"F", "line\nbreak"}}},
        {"G=value # trailing comment\nH=a#b\n", {{"G", "value"}, {"H", "a#b"}}},
        {"I = spaced \r\n", {{"I", "spaced"}}},
        {"J=\n", {{"J", ""}}},
        // The malformed line ends the loading; the lines before it stand.
        {"K=1\nnot an assignment\nL=2\n", {{"K", "1"}}},
        {"M=1\n9BAD=2\nN=3\n", {{"M", "1"}}},
        {"O=\"unterminated\nP=2\n", {}},
        {"Q='x' trailing\nR=1\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dotenv::parse(c.text), c.want) << c.text;
}

TEST(DotenvLoadTest, NearestParentFileIsUsedAndExistingVariablesWin) {
    TempDir tmp;
    write(tmp.path / ".env", "CORVOLIN_TEST_FROM_FILE=file\nCORVOLIN_TEST_PRESET=file\n");
    fs::create_directories(tmp.path / "a" / "b");
    ::setenv("CORVOLIN_TEST_PRESET", "environment", 1);
    ::unsetenv("CORVOLIN_TEST_FROM_FILE");

    ASSERT_EQ(dotenv::find_nearest(tmp.path / "a" / "b"), tmp.path / ".env");
    dotenv::load_nearest(tmp.path / "a" / "b");
    EXPECT_STREQ(std::getenv("CORVOLIN_TEST_FROM_FILE"), "file");
    EXPECT_STREQ(std::getenv("CORVOLIN_TEST_PRESET"), "environment");
    ::unsetenv("CORVOLIN_TEST_PRESET");
    ::unsetenv("CORVOLIN_TEST_FROM_FILE");
}

TEST(DotenvLoadTest, TheWorkingDirectorysOwnFileComesFirst) {
    TempDir tmp;
    write(tmp.path / ".env", "CORVOLIN_TEST_WHICH=parent\n");
    write(tmp.path / "child" / ".env", "CORVOLIN_TEST_WHICH=child\n");
    ::unsetenv("CORVOLIN_TEST_WHICH");
    dotenv::load_nearest(tmp.path / "child");
    EXPECT_STREQ(std::getenv("CORVOLIN_TEST_WHICH"), "child");
    ::unsetenv("CORVOLIN_TEST_WHICH");
}

TEST(DotenvLoadTest, MissingFileOrMalformedLineIsSilent) {
    TempDir tmp;
    fs::create_directories(tmp.path / "empty");
    write(tmp.path / "bad" / ".env", "CORVOLIN_TEST_BAD=1\n???\n");
    ::unsetenv("CORVOLIN_TEST_BAD");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dotenv::load_nearest(tmp.path / "empty");  // nothing below /tmp's tree
    dotenv::load_nearest(tmp.path / "bad");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(std::getenv("CORVOLIN_TEST_BAD"), "1");
    ::unsetenv("CORVOLIN_TEST_BAD");
}

}  // namespace dotenv_test
