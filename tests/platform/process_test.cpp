// Child processes: both pipes drained while waiting, the deadline kills and
// reaps, the argument vector arrives untouched, and a failed start says why.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace process_test {

namespace process = platform::process;

process::Options within(std::chrono::milliseconds deadline) {
    process::Options options;
    options.deadline = deadline;
    return options;
}

// The state letter of a live process in /proc ("Z" for a zombie), or empty
// when no such process exists any more.
std::string proc_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    auto paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? std::string() : line.substr(paren + 2, 1);
}

TEST(ProcessTest, MoreThanAPipeBufferOnBothStreamsNeverDeadlocks) {
    // 1 MiB on each stream, written at the same time: a parent reading one
    // stream to its end before the other would wait forever.
    auto out = process::run({"/bin/sh", "-c",
                             "head -c 1048576 /dev/zero | tr '\\0' o & head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                             "wait; exit 3"},
                            within(std::chrono::seconds(60)));
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->status, 3);
    EXPECT_EQ(out->out, std::string(1048576, 'o'));
    EXPECT_EQ(out->err, std::string(1048576, 'e'));
}

TEST(ProcessTest, TheDeadlineKillsAndReapsTheChild) {
    // The child names its own pid first, then never ends by itself.
    auto out = process::run({"/bin/sh", "-c", "echo $$; exec sleep 60"}, within(std::chrono::milliseconds(300)));
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->signal, SIGKILL);
    EXPECT_FALSE(out->success());
    const int pid = std::stoi(out->out);
    EXPECT_EQ(proc_state(pid), "") << "the killed child is reaped, not left a zombie";
}

TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {"a b", "it's", "\"quoted\"", "$HOME", "`id`", "; rm -rf x", "", "tab\there"};
    std::vector<std::string> argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = process::run(argv);
    ASSERT_TRUE(out) << out.error();
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\n";
    EXPECT_EQ(out->out, want);
    EXPECT_TRUE(out->success());
}

TEST(ProcessTest, AProgramThatCannotStartSaysWhy) {
    auto missing = process::run({"/nonexistent/corvolin-no-such-program", "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "failed to start /nonexistent/corvolin-no-such-program: No such file or directory (os error 2)");

    auto started = process::start({"/nonexistent/corvolin-no-such-program"}, true);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "failed to start /nonexistent/corvolin-no-such-program: No such file or directory (os error 2)");

    // A file that is there but may not be run.
    const auto file = std::filesystem::temp_directory_path() / ("corvolin-noexec-" + std::to_string(::getpid()));
    std::ofstream(file) << "#!/bin/sh\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto denied = process::run({file.string()});
    std::filesystem::remove(file);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "failed to start " + file.string() + ": Permission denied (os error 13)");
}

TEST(ProcessTest, ALongLivedChildIsSignalledAndReaped) {
    auto child = process::start({"/bin/sh", "-c", "echo up; exec sleep 60"}, true);
    ASSERT_TRUE(child) << child.error();
    char buf[8] = {};
    ASSERT_EQ(::read(child->out_fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "up\n");
    const int pid = child->pid;
    process::signal(*child, SIGTERM);
    EXPECT_EQ(process::wait(*child), -1) << "ended by the signal";
    EXPECT_EQ(child->out_fd, -1);
    EXPECT_EQ(child->err_fd, -1);
    EXPECT_EQ(proc_state(pid), "");
}

TEST(ProcessTest, APipedChildLeadsItsOwnGroupWithExactlyTheGivenEnvironment) {
    ::setenv("CORVOLIN_PROCESS_TEST_OWN", "kept-here", 1);
    // The shell's own child sleeps in the same group: one signal to the group
    // ends both.
    auto child = process::start_piped({"/bin/sh", "-c",
                                       "sleep 60 & read line; echo \"$line $$ $(cut -d' ' -f5 /proc/$$/stat) "
                                       "${CORVOLIN_PROCESS_TEST_OWN:-unset} $ONLY\"; echo err >&2; wait"},
                                      {"ONLY=given", "PATH=/usr/bin:/bin"});
    ::unsetenv("CORVOLIN_PROCESS_TEST_OWN");
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(::write(child->in_fd, "hello\n", 6), 6);
    std::string out;
    char c = 0;
    while (::read(child->out_fd, &c, 1) == 1 && c != '\n') out.push_back(c);
    const std::string pid = std::to_string(child->pid);
    EXPECT_EQ(out, "hello " + pid + " " + pid + " unset given");
    char err[4] = {};
    ASSERT_EQ(::read(child->err_fd, err, 4), 4);
    EXPECT_EQ(std::string(err, 4), "err\n");
    process::signal_group(child->pid, SIGTERM);
    int sig = 0;
    EXPECT_EQ(process::reap(child->pid, &sig), -1);
    EXPECT_EQ(sig, SIGTERM);
    // The sleeping grandchild went with the group: nothing holds the output open.
    EXPECT_EQ(::read(child->out_fd, &c, 1), 0);
    for (int fd : {child->in_fd, child->out_fd, child->err_fd}) ::close(fd);
}

}  // namespace process_test
