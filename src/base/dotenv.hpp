// The optional `.env` file of the working directory (or of the nearest parent
// directory that has one): fills in environment variables that are not set yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dotenv {

// The `.env` of `start`, or of its nearest parent directory that has one.
std::optional<std::filesystem::path> find_nearest(const std::filesystem::path& start);

// The assignments of a `.env` text, in order, up to the first malformed line
// (the lines before it count). Blank lines and `#` comments are skipped, an
// `export ` prefix is allowed, values may be single- or double-quoted.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

// Reads the nearest `.env` from `start` and sets every variable it assigns that
// the environment does not already hold. Silent: a missing or unreadable file
// and a malformed line are ignored.
void load_nearest(const std::filesystem::path& start);

}  // namespace dotenv
