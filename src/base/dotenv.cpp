#include "base/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace dotenv {
namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One line; nullopt when malformed, an empty name for a line that assigns nothing.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return std::pair<std::string, std::string>{};
    if (line.starts_with("export ")) line = trim(line.substr(7));
    std::size_t i = 0;
    if (i >= line.size() || !is_name_start(line[i])) return std::nullopt;
    while (i < line.size() && is_name_char(line[i])) ++i;
    std::string name(line.substr(0, i));
    std::string_view rest = trim(line.substr(i));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trim(rest.substr(1));

    std::string value;
    if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
        const char quote = rest.front();
        std::size_t j = 1;
        bool closed = false;
        for (; j < rest.size(); ++j) {
            char c = rest[j];
            if (c == quote) {
                closed = true;
                ++j;
                break;
            }
            if (quote == '"' && c == '\\' && j + 1 < rest.size()) {
                char n = rest[++j];
                switch (n) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case 'r': value += '\r'; break;
                    default: value += n; break;  // \" \\ \$ and anything else literal
                }
                continue;
            }
            value += c;
        }
        if (!closed) return std::nullopt;
        std::string_view tail = trim(rest.substr(j));
        if (!tail.empty() && tail.front() != '#') return std::nullopt;
    } else {
        // Unquoted: up to an inline comment that follows white space.
        std::size_t hash = std::string_view::npos;
        for (std::size_t j = 0; j < rest.size(); ++j)
            if (rest[j] == '#' && (j == 0 || rest[j - 1] == ' ' || rest[j - 1] == '\t')) {
                hash = j;
                break;
            }
        value = std::string(trim(rest.substr(0, hash)));
    }
    return std::pair{std::move(name), std::move(value)};
}

}  // namespace

std::optional<std::filesystem::path> find_nearest(const std::filesystem::path& start) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    while (true) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto parsed = parse_line(line);
        if (!parsed) break;
        if (!parsed->first.empty()) out.push_back(std::move(*parsed));
    }
    return out;
}

void load_nearest(const std::filesystem::path& start) {
    auto path = find_nearest(start);
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return;
    for (const auto& [name, value] : parse(buf.str())) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
}

}  // namespace dotenv
