#include "base/id_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace id_index_test {

// Filled from empty past several growths, the table answers as a map does:
// every key once, with the value it was first given, and nothing for a key
// it never had (the empty text and keys one character apart included).
TEST(IdIndexTest, AnswersAsAMapThroughGrowth) {
    std::vector<std::string> keys{"", "a", "b", "ab", "ba"};
    for (int i = 0; i < 5000; ++i) keys.push_back("row-" + std::to_string(i) + "-5f0c6a1e");
    id_index::IdIndex<std::size_t> index;
    std::map<std::string, std::size_t> want;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto [value, fresh] = index.try_emplace(keys[i], i);
        EXPECT_TRUE(fresh) << keys[i];
        EXPECT_EQ(*value, i);
        want.emplace(keys[i], i);
    }
    // A second time: the first value stays.
    for (std::size_t i = 0; i < keys.size(); i += 7) {
        auto [value, fresh] = index.try_emplace(keys[i], 999'999);
        EXPECT_FALSE(fresh) << keys[i];
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(index.size(), want.size());
    for (const auto& [key, value] : want) {
        const std::size_t* found = index.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value) << key;
    }
    for (std::string missing : {"c", "row-5000-5f0c6a1e", "row-1-5f0c6a1", " "})
        EXPECT_EQ(index.find(missing), nullptr) << missing;
    // A value changed through find is what the next find answers.
    *index.find("ab") = 42;
    EXPECT_EQ(*index.find("ab"), 42u);
}

}  // namespace id_index_test
