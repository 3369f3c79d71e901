// Small text helpers shared by the readers and writers of the program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace text_util {

// One character of UTF-8 at the front of `s`: its code point and length.
struct Decoded {
    char32_t cp;
    std::size_t len;
};

// Strict: nothing for a malformed, truncated, overlong or surrogate sequence
// or a value above U+10FFFF. `s` must not be empty.
inline std::optional<Decoded> decode_utf8_strict(std::string_view s) {
    auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        len = 1;
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else
        return std::nullopt;
    if (len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, len};
}

// Lenient, for walking text character by character without losing a byte:
// a stray byte, or a lead byte whose sequence is cut short or broken, counts
// as one character of its own value (len 1, cp = the byte). Valid text
// decodes as with the strict form. `s` must not be empty.
inline Decoded decode_utf8_lenient(std::string_view s) {
    auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    if (len > s.size()) len = 1;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

// The C locale's white space: space, \t, \n, \v, \f and \r.
inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `s` without the C locale's white space at either end.
inline std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// A-Z lowered; every other byte as it is.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The value of one hexadecimal digit (either case), or -1.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For a path segment or a query value: ASCII letters, digits, "-", ".", "_"
// and "~" stay, every other byte becomes "%XX" (uppercase hexadecimal).
inline std::string percent_encode(std::string_view raw) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

// "%XX" (either case) becomes its byte, and "+" a space when `plus_is_space`
// (form encoding); a "%" without two hexadecimal digits stays as it is. The
// result is bytes: it need not be UTF-8.
inline std::string percent_decode(std::string_view s, bool plus_is_space = false) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Unicode White_Space code points.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` without the Unicode white space at either end. Only well-formed
// characters count as white space, so a stray byte is never taken for one.
inline std::string_view trim_white_space(std::string_view s) {
    auto white = [](std::string_view t) {  // the whole of `t` is one white-space character
        auto d = decode_utf8_strict(t);
        return d && d->len == t.size() && is_white_space(d->cp);
    };
    for (bool more = true; more && !s.empty();) {
        more = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
            if (white(s.substr(0, n))) {
                s.remove_prefix(n);
                more = true;
                break;
            }
    }
    for (bool more = true; more && !s.empty();) {
        more = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
            if (white(s.substr(s.size() - n))) {
                s.remove_suffix(n);
                more = true;
                break;
            }
    }
    return s;
}

// Appends `cp` as UTF-8 (one to four bytes). The caller passes a scalar value;
// surrogates and values above U+10FFFF are not checked here.
inline void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The bytes as UTF-8 text: each maximal invalid subsequence (the longest
// start of a well-formed sequence, or else one byte) becomes one U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF)
            len = 2;
        else if (b0 == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if (b0 >= 0xE1 && b0 <= 0xEC)
            len = 3;
        else if (b0 == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (b0 >= 0xEE && b0 <= 0xEF)
            len = 3;
        else if (b0 == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3)
            len = 4;
        else if (b0 == 0xF4) {
            len = 4;
            hi = 0x8F;
        }
        if (len == 0) {
            put_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < static_cast<std::size_t>(len) && i + k < s.size(); ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
        }
        if (k == static_cast<std::size_t>(len)) {
            out.append(s.substr(i, len));
        } else {
            put_utf8(out, 0xFFFD);
        }
        i += k;
    }
    return out;
}

// Whether all of `s` is well-formed UTF-8.
inline bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        auto d = decode_utf8_strict(s);
        if (!d) return false;
        s.remove_prefix(d->len);
    }
    return true;
}

// `s` as a C/C++ string literal with its quotes: printable ASCII as itself,
// everything else (and '"', '\\', '?', so no trigraph or escape can form)
// as a three-digit octal escape.
inline std::string c_literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace text_util
