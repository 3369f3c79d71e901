#include "vocab/workspace.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"

namespace workspace {

namespace {

// A probe that has not answered by then is killed and reaped.
constexpr auto PROBE_DEADLINE = std::chrono::milliseconds(2000);
constexpr std::size_t MAX_FILES = 40;
constexpr std::size_t MAX_SYMBOLS = 80;
constexpr std::size_t MAX_FILE_BYTES = 64;

constexpr std::array<std::string_view, 37> EXTENSIONS = {
    "tsx", "ts",     "jsx",  "js",   "mjs", "cjs",  "py",  "rs",    "go",  "rb",      "java",  "kt",   "scala",
    "c",   "cpp",    "cc",   "h",    "hpp", "cs",   "php", "swift", "css", "scss",    "sass",  "less", "html",
    "vue", "svelte", "json", "yaml", "yml", "toml", "md",  "sql",   "sh",  "graphql", "prisma"};

constexpr std::array<std::string_view, 17> KEYWORDS = {"fn",     "let",    "var",      "def",       "type",     "enum",
                                                       "func",   "impl",   "const",    "class",     "trait",    "async",
                                                       "struct", "export", "function", "interface", "component"};

bool is_keyword(std::string_view w) { return std::find(KEYWORDS.begin(), KEYWORDS.end(), w) != KEYWORDS.end(); }

bool is_delimiter(char32_t c) {
    static constexpr std::u32string_view DELIMS = U"\"'`(),<>[]{};:=";
    return unicode::is_white_space(c) || DELIMS.find(c) != std::u32string_view::npos;
}

bool is_alnum(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

// The characters of `text` with their byte spans.
template <class F>
void each_char(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = text_util::decode_utf8_lenient(text.substr(i));
        f(d.cp, i, d.len);
        i += d.len;
    }
}

std::vector<std::string_view> split(std::string_view text, bool (*keep)(char32_t), bool keep_is_delim) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    each_char(text, [&](char32_t c, std::size_t at, std::size_t) {
        const bool inside = keep_is_delim ? !keep(c) : keep(c);
        if (inside && start == std::string_view::npos) start = at;
        if (!inside && start != std::string_view::npos) {
            out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
    });
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

bool is_word_char(char32_t c) { return is_alnum(c) || c == '_' || c == '$'; }

std::optional<std::string> file_name(std::string_view token) {
    auto trim_char = [](char c) { return c == '.' || c == '/' || c == '\\'; };
    while (!token.empty() && trim_char(token.front())) token.remove_prefix(1);
    while (!token.empty() && trim_char(token.back())) token.remove_suffix(1);
    const auto dot = token.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string ext = unicode::to_lower(token.substr(dot + 1));
    if (std::find(EXTENSIONS.begin(), EXTENSIONS.end(), ext) == EXTENSIONS.end()) return std::nullopt;
    if (token.size() > MAX_FILE_BYTES) return std::nullopt;
    bool allowed = true;
    each_char(token, [&](char32_t c, std::size_t, std::size_t) {
        if (!(is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '/')) allowed = false;
    });
    if (!allowed) return std::nullopt;
    const auto slash = token.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? token : token.substr(slash + 1));
}

std::string start_reason(const std::string& error, const std::string& program) {
    const std::string prefix = "failed to start " + program + ": ";
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

std::vector<std::string> dedupe_cap(const std::vector<std::string>& list, std::size_t cap) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& s : list) {
        if (seen.insert(unicode::to_lower(s)).second) out.push_back(s);
        if (out.size() >= cap) break;
    }
    return out;
}

WorkspaceHints extract(std::string_view w) {
    WorkspaceHints h;
    if (text_util::trim_white_space(w).empty()) return h;
    std::vector<std::string> files;
    for (auto token : split(w, is_delimiter, true))
        if (auto f = file_name(token)) files.push_back(std::move(*f));
    h.files = dedupe_cap(files, MAX_FILES);

    std::vector<std::string> symbols;
    const auto words = split(w, is_word_char, false);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string_view next = words[i + 1];
        if (!is_keyword(words[i]) || is_keyword(next)) continue;
        const auto first = text_util::decode_utf8_lenient(next);
        if (!(unicode::is_alphabetic(first.cp) || first.cp == '_' || first.cp == '$')) continue;
        if (next.size() < 2 || next.size() > 40) continue;
        symbols.emplace_back(next);
    }
    h.symbols = dedupe_cap(symbols, MAX_SYMBOLS);
    return h;
}

WorkspaceHints read(const framework::App& app) {
    std::error_code ec;
    const std::filesystem::path program = app.resource_dir() / "bin" / "editor-probe";
    if (!std::filesystem::is_regular_file(program, ec)) return {};
    // Both streams are drained together while the probe runs, and a probe
    // that hangs is given up on: the capture that waits for it still publishes.
    auto ran = platform::process::run({program.string()}, platform::process::Options::within(PROBE_DEADLINE));
    if (!ran) {
        diag::err("[workspace] editor-probe failed to run: " + start_reason(ran.error(), program.string()));
        return {};
    }
    if (ran->timed_out) {
        diag::err("[workspace] editor-probe gave no answer within " + std::to_string(PROBE_DEADLINE.count()) +
                  "ms \u2014 no workspace hints");
        return {};
    }
    const std::string err = text_util::lossy_utf8(ran->err);
    std::size_t at = 0;
    while (at <= err.size()) {
        auto nl = err.find('\n', at);
        std::string_view line = std::string_view(err).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text_util::trim_white_space(line);
        if (!line.empty()) diag::out("[workspace] " + std::string(line));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return extract(text_util::lossy_utf8(ran->out));
}

std::string WorkspaceHints::prompt_block() const {
    std::string out =
        "\n\nWORKSPACE CONTEXT (from the user's open IDE). When the speaker refers to a file or code symbol, tag it "
        "using EXACTLY one of these names when it matches (@file for files, backticks for symbols); otherwise infer.";
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v) {
            if (!s.empty()) s += ", ";
            s += x;
        }
        return s;
    };
    if (!files.empty()) out += "\nOpen/known files: " + join(files);
    if (!symbols.empty()) out += "\nKnown symbols: " + join(symbols);
    return out;
}

}  // namespace workspace
