#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/unicode.hpp"

namespace channel_unicode_test {

TEST(Channel, DeliversInOrderFromSeveralSendersAndEndsWhenTheyAreGone) {
    auto [tx, rx] = channel::make<int>();
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([tx = tx, s] {
            for (int i = 0; i < 100; ++i) tx.send(s * 1000 + i);
        });
    { auto drop = std::move(tx); }
    for (auto& t : senders) t.join();
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        int s = *v / 1000, i = *v % 1000;
        EXPECT_EQ(i, last[s] + 1) << "values of one sender arrive in order";
        last[s] = i;
        ++count;
    }
    EXPECT_EQ(count, 400);
    EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto pair = channel::make<std::string>();
    auto tx = pair.first;
    { auto rx = std::move(pair.second); }
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Channel, TimedReceiveGivesUpWithoutDisconnecting) {
    auto [tx, rx] = channel::make<int>();
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)).has_value());
    EXPECT_FALSE(rx.disconnected());
    tx.send(7);
    EXPECT_EQ(rx.try_recv(), 7);
}

TEST(Unicode, PropertiesAndFullCaseMappings) {
    EXPECT_TRUE(unicode::is_white_space(U'\u00A0'));
    EXPECT_TRUE(unicode::is_white_space(U'\u2029'));
    EXPECT_FALSE(unicode::is_white_space(U'\u200B'));  // zero width space is not White_Space
    EXPECT_TRUE(unicode::is_alphabetic(U'ж'));
    EXPECT_TRUE(unicode::is_alphabetic(U'中'));
    EXPECT_FALSE(unicode::is_alphabetic(U'7'));
    EXPECT_TRUE(unicode::is_numeric(U'7'));
    EXPECT_TRUE(unicode::is_numeric(U'½'));
    EXPECT_TRUE(unicode::is_uppercase(U'Ä'));
    EXPECT_TRUE(unicode::is_lowercase(U'ß'));
    EXPECT_EQ(unicode::to_upper("straße"), "STRASSE");
    EXPECT_EQ(unicode::to_lower("İstanbul"), "i\u0307stanbul");
    EXPECT_EQ(unicode::to_lower("ΣΟΦΟΣ"), "σοφος");  // final sigma
}

TEST(Unicode, GraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t clusters;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                     // combining acute
        {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // ZWJ family
        {"\U0001F1E9\U0001F1EA", 1},                        // a flag
        {"\r\n", 1},
        {"a\U0001F44D\U0001F3FDb", 3},  // emoji with skin tone
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::grapheme_count(c.text), c.clusters) << c.text;
    EXPECT_EQ(unicode::grapheme_starts("ae\u0301z"), (std::vector<std::size_t>{0, 1, 4, 5}));
}

}  // namespace channel_unicode_test
