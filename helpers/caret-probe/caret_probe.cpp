#include "caret_probe.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text_util.hpp"
#include "base/unicode.hpp"

namespace caret_probe {

namespace {

std::string fail(const char* reason) {
    nlohmann::ordered_json j;
    j["ok"] = false;
    j["reason"] = reason;
    return j.dump() + "\n";
}

// The last `n` grapheme clusters of `text` (all of it when shorter).
std::string last_graphemes(const std::string& text, std::size_t n, std::size_t* count_all = nullptr) {
    const auto starts = unicode::grapheme_starts(text);
    const std::size_t count = starts.size() - 1;
    if (count_all) *count_all = count;
    if (count <= n) return text;
    return text.substr(starts[count - n]);
}

// The first `n` grapheme clusters of `text`.
std::string first_graphemes(const std::string& text, std::size_t n) {
    const auto starts = unicode::grapheme_starts(text);
    const std::size_t count = starts.size() - 1;
    if (count <= n) return text;
    return text.substr(0, starts[n]);
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto d = text_util::decode_utf8_strict(utf8.substr(i));
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (d) {
            cp = d->cp;
            len = d->len;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = 0xFFFD;
        }
        text_util::put_utf8(out, cp);
    }
    return out;
}

std::string reply(platform::ax::Ax& ax) {
    using namespace platform::ax;
    if (!ax.trusted(false)) return fail("not-trusted");
    const auto front = ax.frontmost();
    if (!front) return fail("no-frontmost");
    if (!front->bundle_id.empty() && front->bundle_id == SELF_BUNDLE_ID) return fail("self");

    const ElementRef app = front->pid ? ax.application(*front->pid) : nullptr;
    const ElementRef el = app ? as_element(app->attr("AXFocusedUIElement")) : nullptr;
    if (!el) return fail("no-focused-element");

    const std::string role = as_text(el->attr("AXRole")).value_or("?");
    const auto value = as_text(el->attr("AXValue"));
    if (!value) return fail("no-value");
    const auto range_value = el->attr("AXSelectedTextRange");
    if (!range_value) return fail("no-caret");
    const auto range = as_range(range_value);
    if (!range) return fail("bad-range");

    const std::u16string units = to_utf16(*value);
    const auto n = static_cast<std::int64_t>(units.size());
    const std::int64_t start = std::max<std::int64_t>(std::min(range->location, n), 0);
    // The sum is formed without overflow for any reported pair.
    const __int128 reach = static_cast<__int128>(range->location) + range->length;
    const std::int64_t end = std::max(static_cast<std::int64_t>(std::min<__int128>(reach, n)), start);

    const std::u16string_view all(units);
    const std::string before_all = from_utf16(all.substr(0, static_cast<std::size_t>(start)));
    std::size_t before_all_count = 0;
    const std::string before = last_graphemes(before_all, MAX_SIDE, &before_all_count);
    const std::string selected = first_graphemes(
        from_utf16(all.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))), MAX_SELECTION);
    const std::string after = first_graphemes(from_utf16(all.substr(static_cast<std::size_t>(end))), MAX_SIDE);
    const bool truncated = unicode::grapheme_count(before) < before_all_count;

    try {
        nlohmann::ordered_json j;
        j["ok"] = true;
        j["role"] = role;
        j["before"] = before;
        j["selected"] = selected;
        j["after"] = after;
        j["truncated"] = truncated;
        return j.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        return {};  // the role was not UTF-8: nothing is written
    }
}

}  // namespace caret_probe
