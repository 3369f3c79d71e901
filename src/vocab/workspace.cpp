#include "vocab/workspace.hpp"

#include <array>
#include <filesystem>
#include <unordered_set>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"
#include "vocab/vocab_text.hpp"

namespace workspace {

namespace vt = vocab_text;

namespace {

constexpr std::array<std::string_view, 37> EXTENSIONS = {
    "tsx", "ts", "jsx", "js", "mjs", "cjs", "py", "rs", "go", "rb", "java", "kt", "scala",
    "c", "cpp", "cc", "h", "hpp", "cs", "php", "swift", "css", "scss", "sass", "less", "html",
    "vue", "svelte", "json", "yaml", "yml", "toml", "md", "sql", "sh", "graphql", "prisma"};
constexpr std::array<std::string_view, 17> KEYWORDS = {
    "fn", "let", "var", "def", "type", "enum", "func", "impl", "const", "class", "trait", "async",
    "struct", "export", "function", "interface", "component"};
constexpr std::u32string_view DELIMITERS = U"\"'`(),<>[]{};:=";

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view s) {
    for (auto x : list)
        if (x == s) return true;
    return false;
}

// UTF-8 with every malformed byte replaced by U+FFFD.
std::u32string decode_lossy(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (auto d = text_util::decode_utf8_strict(s.substr(i))) {
            out.push_back(d->cp);
            i += d->len;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
    return out;
}

bool blank(std::u32string_view s) {
    for (char32_t c : s)
        if (!vt::is_space(c)) return false;
    return true;
}

void add_file(std::u32string_view token, std::vector<std::string>& files) {
    auto trim_char = [](char32_t c) { return c == U'.' || c == U'/' || c == U'\\'; };
    while (!token.empty() && trim_char(token.front())) token.remove_prefix(1);
    while (!token.empty() && trim_char(token.back())) token.remove_suffix(1);
    const auto dot = token.rfind(U'.');
    if (dot == std::u32string_view::npos || dot == 0) return;
    const std::string ext = unicode::to_lower(vt::utf8(token.substr(dot + 1)));
    if (!among(EXTENSIONS, ext)) return;
    const std::string t = vt::utf8(token);
    if (t.size() > 64) return;
    for (char32_t c : token)
        if (!(vt::is_alnum(c) || c == U'-' || c == U'_' || c == U'.' || c == U'/')) return;
    const auto slash = token.rfind(U'/');
    files.push_back(vt::utf8(slash == std::u32string_view::npos ? token : token.substr(slash + 1)));
}

}  // namespace

std::vector<std::string> dedupe_cap(const std::vector<std::string>& list, std::size_t cap) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& s : list)
        if (seen.insert(unicode::to_lower(s)).second) out.push_back(s);
    if (out.size() > cap) out.resize(cap);
    return out;
}

WorkspaceHints from_text(std::string_view window_text) {
    const std::u32string w = decode_lossy(window_text);
    WorkspaceHints hints;
    if (blank(w)) return hints;

    std::vector<std::string> files;
    for (std::size_t i = 0; i < w.size();) {
        auto delimiter = [](char32_t c) { return vt::is_space(c) || DELIMITERS.find(c) != std::u32string_view::npos; };
        if (delimiter(w[i])) {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < w.size() && !delimiter(w[i])) ++i;
        add_file(std::u32string_view(w).substr(b, i - b), files);
    }
    hints.files = dedupe_cap(files, 40);

    std::vector<std::string> words;
    for (std::size_t i = 0; i < w.size();) {
        auto part = [](char32_t c) { return vt::is_alnum(c) || c == U'_' || c == U'$'; };
        if (!part(w[i])) {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < w.size() && part(w[i])) ++i;
        words.push_back(vt::utf8(std::u32string_view(w).substr(b, i - b)));
    }
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& next = words[i + 1];
        if (!among(KEYWORDS, words[i]) || among(KEYWORDS, next)) continue;
        const char32_t first = vt::cps(next).front();
        if (!(vt::is_alpha(first) || first == U'_' || first == U'$')) continue;
        if (next.size() < 2 || next.size() > 40) continue;
        symbols.push_back(next);
    }
    hints.symbols = dedupe_cap(symbols, 80);
    return hints;
}

WorkspaceHints read(framework::App& app) {
    std::error_code ec;
    const std::filesystem::path program = app.resource_dir() / "bin" / "editor-probe";
    if (!std::filesystem::is_regular_file(program, ec)) return {};
    // Both pipes are drained together, so a large window text never stalls the probe.
    auto ran = platform::process::run({program.string()});
    if (!ran) {
        diag::err("[workspace] editor-probe failed to run: " + ran.error());
        return {};
    }
    const std::u32string err = decode_lossy(ran->err);
    for (std::size_t b = 0; b < err.size();) {
        std::size_t e = err.find(U'\n', b);
        if (e == std::u32string::npos) e = err.size();
        std::u32string_view line = std::u32string_view(err).substr(b, e - b);
        if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
        if (!blank(line)) diag::out("[workspace] " + vt::utf8(vt::trim(line)));
        b = e + 1;
    }
    return from_text(ran->out);
}

std::string WorkspaceHints::prompt_block() const {
    std::string out =
        "\n\nWORKSPACE CONTEXT (from the user's open IDE). When the speaker refers to a file or code symbol, tag it "
        "using EXACTLY one of these names when it matches (@file for files, backticks for symbols); otherwise infer.";
    auto join = [](const std::vector<std::string>& list) {
        std::string s;
        for (const auto& x : list) {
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
