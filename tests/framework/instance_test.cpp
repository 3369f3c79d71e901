#include "framework/instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_support.hpp"

namespace instance_test {

using framework::instance::claim;
using framework::instance::Role;
namespace fs = std::filesystem;

TEST(Instance, ALaterLaunchHandsOverToTheRunningCopyOfTheSameData) {
    test_support::TempDir home("instance");
    const fs::path data = home / "com.corvolin.app";
    fs::create_directories(data);

    auto first = claim(data);
    ASSERT_EQ(first->role(), Role::Primary) << first->detail();
    std::atomic<int> reopened{0};
    first->serve([&] { ++reopened; });

    // The same directory spelled another way is the same copy.
    for (const fs::path& again : {data, home / "." / "com.corvolin.app" / ""}) {
        SCOPED_TRACE(again.string());
        auto later = claim(again);
        EXPECT_EQ(later->role(), Role::HandedOver) << later->detail();
    }
    EXPECT_EQ(reopened.load(), 2);

    // Another data directory runs a copy of its own.
    auto other = claim(home / "other");
    EXPECT_EQ(other->role(), Role::Primary) << other->detail();

    // Once the running copy has ended, the next launch runs.
    first.reset();
    auto next = claim(data);
    EXPECT_EQ(next->role(), Role::Primary) << next->detail();
}

TEST(Instance, ACopyThatDoesNotAnswerIsNotJoinedNorReplaced) {
    test_support::TempDir home("instance");
    auto stuck = claim(home.path());
    ASSERT_EQ(stuck->role(), Role::Primary);  // holds the name, never serves
    auto later = claim(home.path());
    EXPECT_EQ(later->role(), Role::NoAnswer);
    EXPECT_EQ(later->detail(), "the running copy did not answer");
}

TEST(Instance, RequestsFromAnotherUserOrNotARequestAreIgnored) {
    test_support::TempDir home("instance");
    auto first = claim(home.path());
    ASSERT_EQ(first->role(), Role::Primary);
    std::atomic<int> reopened{0};
    first->serve([&] { ++reopened; });

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = framework::instance::socket_name(home.path());
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Sends `text` and answers how many bytes the running copy replied (-1
    // when it reset the connection).
    auto send_request = [&](const char* text) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
        // The running copy may already have hung up on us: no SIGPIPE.
        (void)!::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buf[8];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return static_cast<int>(n);
    };

    EXPECT_EQ(send_request("open\n"), 0);
    EXPECT_EQ(send_request("reopen"), 0);  // no end of line: not a request
    EXPECT_EQ(reopened.load(), 0);

    if (::geteuid() == 0) {
        // The same request from another user gets nothing.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            // Closed unread (reset) or closed: either way no answer.
            ::_exit(send_request("reopen\n") > 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(reopened.load(), 0);
    }

    EXPECT_EQ(send_request("reopen\n"), 3);
    EXPECT_EQ(reopened.load(), 1);
}

}  // namespace instance_test
