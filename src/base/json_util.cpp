#include "base/json_util.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text_util.hpp"

namespace json_util {
namespace {

// Where the run of bytes from `from` on that a JSON string holds as they
// stand ends: at the first control character, quote or backslash (and, with
// `ascii`, the first byte from 0x80 on), or at the end. Eight bytes at a
// time: the strings of a list file are long runs of plain text.
std::size_t plain_run_end(std::string_view s, std::size_t from, bool ascii) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = from;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        // The lowest byte flagged by each test is one that meets it (a false
        // flag only stands above a true one), so the lowest of all is too.
        const std::uint64_t quote = x ^ (ones * '"');
        const std::uint64_t backslash = x ^ (ones * '\\');
        std::uint64_t special =
            ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if (ascii) special |= x;
        special &= highs;
        if (special != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
            break;
        }
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\' || (ascii && c >= 0x80)) break;
    }
    return i;
}

constexpr int kMaxDepth = 128;

// The keys of one object being read, to refuse a repeated one: views of the
// text, or of decoded copies for keys with escapes (each copy in a place of
// its own, so that the views stay when their owner moves).
struct ObjectKeys {
    // In the order read while there are few (a scan of a short list is
    // cheaper than keeping it sorted); sorted from `kScanned` keys on.
    static constexpr std::size_t kScanned = 16;
    std::vector<std::string_view> keys;
    std::vector<std::unique_ptr<std::string>> decoded;

    // False when `key` was there already.
    bool add(std::string_view key) {
        if (keys.size() < kScanned) {
            for (std::string_view k : keys)
                if (k == key) return false;
            keys.push_back(key);
            if (keys.size() == kScanned) std::sort(keys.begin(), keys.end());
            return true;
        }
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        if (at != keys.end() && *at == key) return false;
        keys.insert(at, key);
        return true;
    }

    void clear() {
        keys.clear();
        if (!decoded.empty()) decoded.clear();
    }
};

class Parser {
public:
    Parser(std::string_view text, Positions* positions) : s_(text), positions_(positions) {}

    // The start of `text`, keeping the room taken so far.
    void restart(std::string_view text) {
        s_ = text;
        i_ = 0;
        line_ = 1;
        line_start_ = 0;
    }

    std::expected<Json, std::string> run() {
        try {
            skip_ws();
            Json v = value<true>("", 0);
            skip_ws();
            if (i_ < s_.size()) fail_here("trailing characters");
            return v;
        } catch (const ReadError& e) {
            return std::unexpected(std::string(e.what()));
        }
    }

    // Pieces for Cursor, with the same checks and texts as array() and object().
    void ws() { skip_ws(); }
    bool at_end() const { return eof(); }
    char next() const { return peek(); }
    void step() { advance(); }

    // The key that starts here, added to `keys` (a repeated one refused).
    std::string_view key_into(ObjectKeys& keys) {
        std::string_view key;
        if (!plain_key(key)) {
            std::string& text = *keys.decoded.emplace_back(std::make_unique<std::string>());
            string_into(text);
            key = text;
        }
        if (!keys.add(key)) fail_here("duplicate field `" + std::string(key) + "`");
        return key;
    }
    Json value_at(int depth) { return value<true>("", depth); }
    void skip_at(int depth) { (void)value<false>("", depth); }
    std::size_t offset() const { return i_; }
    std::string_view text() const { return s_; }

    // A scalar value (answered), or nothing read at an array or an object.
    bool scalar(Scalar& out) {
        if (eof()) fail_here("EOF while parsing a value");
        switch (peek()) {
            case '[':
            case '{': return false;
            case '"':
                out.kind = Scalar::Kind::string;
                out.text.clear();
                string_into(out.text);
                return true;
            case 'n':
                expect_literal("null");
                out.kind = Scalar::Kind::null;
                return true;
            case 't':
            case 'f':
                out.kind = Scalar::Kind::boolean;
                out.boolean = peek() == 't';
                expect_literal(out.boolean ? "true" : "false");
                return true;
            default:
                if (peek() != '-' && (peek() < '0' || peek() > '9')) fail_here("expected value");
                number_into(out);
                return true;
        }
    }
    [[noreturn]] void fail(std::string_view msg) const { fail_here(msg); }

private:
    std::string_view s_;
    Positions* positions_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::string scratch_;                  // strings read and not kept
    std::vector<ObjectKeys> skip_levels_;  // by depth, the keys of objects read and not kept

    Position here() const { return {line_, i_ - line_start_ + 1}; }

    // A key of plain ASCII without escapes, as it stands in the text; false,
    // reading nothing, for any other.
    bool plain_key(std::string_view& out) {
        const std::size_t j = plain_run_end(s_, i_ + 1, true);
        if (j >= s_.size() || s_[j] != '"') return false;
        out = s_.substr(i_ + 1, j - i_ - 1);
        i_ = j + 1;
        return true;
    }

    [[noreturn]] void fail_at(Position p, std::string_view msg) const {
        throw ReadError(std::string(msg) + " at line " + std::to_string(p.line) + " column " +
                        std::to_string(p.column));
    }
    [[noreturn]] void fail_here(std::string_view msg) const { fail_at(here(), msg); }

    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void advance() {
        if (s_[i_] == '\n') {
            ++line_;
            line_start_ = i_ + 1;
        }
        ++i_;
    }

    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else {
                break;
            }
        }
    }

    void expect_literal(std::string_view lit) {
        for (char c : lit) {
            if (eof()) fail_here("EOF while parsing a value");
            if (peek() != c) fail_here("expected ident");
            advance();
        }
    }

    // One value. Without `Build` it is checked as strictly and nothing is
    // built: the answer is then null.
    template <bool Build>
    Json value(const std::string& path, int depth) {
        if (eof()) fail_here("EOF while parsing a value");
        if (positions_) positions_->set(path, here());
        char c = peek();
        switch (c) {
            case 'n': expect_literal("null"); return Json(nullptr);
            case 't': expect_literal("true"); return Json(true);
            case 'f': expect_literal("false"); return Json(false);
            case '"':
                if constexpr (Build) {
                    return Json(string());
                } else {
                    scratch_.clear();
                    string_into(scratch_);
                    return Json();
                }
            case '[': return array<Build>(path, depth + 1);
            case '{': return object<Build>(path, depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                fail_here("expected value");
        }
    }

    template <bool Build>
    Json array(const std::string& path, int depth) {
        if (depth > kMaxDepth) fail_here("recursion limit exceeded");
        advance();  // [
        Json arr = Build ? Json::array() : Json();
        skip_ws();
        if (eof()) fail_here("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return arr;
        }
        for (;;) {
            skip_ws();
            if constexpr (Build) {
                std::string child = positions_ ? child_path(path, arr.size()) : std::string();
                arr.push_back(value<true>(child, depth));
            } else {
                (void)value<false>(path, depth);
            }
            skip_ws();
            if (eof()) fail_here("EOF while parsing a list");
            char c = peek();
            if (c == ',') {
                advance();
                skip_ws();
                if (!eof() && peek() == ']') fail_here("trailing comma");
                continue;
            }
            if (c == ']') {
                advance();
                return arr;
            }
            fail_here("expected `,` or `]`");
        }
    }

    template <bool Build>
    Json object(const std::string& path, int depth) {
        if (depth > kMaxDepth) fail_here("recursion limit exceeded");
        advance();  // {
        Json obj = Build ? Json::object() : Json();
        // Without `Build`: the keys so far, in room kept for the
        // objects at this depth.
        ObjectKeys* keys = nullptr;
        if constexpr (!Build) {
            if (skip_levels_.empty()) skip_levels_.resize(kMaxDepth + 2);
            keys = &skip_levels_[depth];
            keys->clear();
        }
        skip_ws();
        if (eof()) fail_here("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return obj;
        }
        for (;;) {
            skip_ws();
            if (eof()) fail_here("EOF while parsing an object");
            if (peek() != '"') fail_here("key must be a string");
            Json* slot = nullptr;
            std::string child;
            if constexpr (Build) {
                std::string key = string();
                child = positions_ ? child_path(path, key) : std::string();
                // One lookup: the slot is made here and filled once the value is read.
                auto [it, fresh] = obj.get_ref<Json::object_t&>().try_emplace(std::move(key));
                if (!fresh) fail_here("duplicate field `" + it->first + "`");
                slot = &it->second;
            } else {
                (void)key_into(*keys);
            }
            skip_ws();
            if (eof()) fail_here("EOF while parsing an object");
            if (peek() != ':') fail_here("expected `:`");
            advance();
            skip_ws();
            if constexpr (Build)
                *slot = value<true>(child, depth);
            else
                (void)value<false>(path, depth);
            skip_ws();
            if (eof()) fail_here("EOF while parsing an object");
            char c = peek();
            if (c == ',') {
                advance();
                skip_ws();
                if (!eof() && peek() == '}') fail_here("trailing comma");
                continue;
            }
            if (c == '}') {
                advance();
                return obj;
            }
            fail_here("expected `,` or `}`");
        }
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) fail_here("EOF while parsing a string");
            char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                fail_here("invalid escape");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    // Copies one UTF-8 encoded character, refusing malformed sequences.
    void utf8_char(std::string& out) {
        auto d = text_util::decode_utf8_strict(s_.substr(i_));
        if (!d) fail_here("invalid unicode code point");
        out.append(s_.substr(i_, d->len));
        i_ += d->len;
    }

    std::string string() {
        std::string out;
        string_into(out);
        return out;
    }

    // Appends the string that starts here, decoded, to `out`.
    void string_into(std::string& out) {
        advance();  // opening quote
        for (;;) {
            if (eof()) fail_here("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                advance();
                return;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x80) {
                    // A run of plain ASCII (no newline can be in it) in one piece.
                    const std::size_t j = plain_run_end(s_, i_ + 1, true);
                    out.append(s_.substr(i_, j - i_));
                    i_ = j;
                    continue;
                }
                utf8_char(out);
                continue;
            }
            advance();
            if (eof()) fail_here("EOF while parsing a string");
            char e = peek();
            advance();
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                            fail_here("unexpected end of hex escape");
                        advance();
                        advance();
                        unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail_here("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    text_util::put_utf8(out, cp);
                    break;
                }
                default: fail_here("invalid escape");
            }
        }
    }

    Json number() {
        Scalar n;
        number_into(n);
        switch (n.kind) {
            case Scalar::Kind::unsigned_integer: return Json(n.u);
            case Scalar::Kind::negative_integer: return Json(n.i);
            default: return Json(n.d);
        }
    }

    // A number (no newline can be in one, so the line stays).
    void number_into(Scalar& out) {
        Position start = here();
        std::size_t b = i_;
        bool neg = false;
        if (peek() == '-') {
            neg = true;
            ++i_;
        }
        auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
        auto digits = [&] {
            while (digit()) ++i_;
        };
        if (!digit()) fail_here("invalid number");
        if (peek() == '0') {
            ++i_;
            if (digit()) fail_here("invalid number");
        } else {
            digits();
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++i_;
            if (!digit()) fail_here("invalid number");
            digits();
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++i_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
            if (!digit()) fail_here("invalid number");
            digits();
        }
        std::string_view text = s_.substr(b, i_ - b);
        if (!is_float) {
            if (!neg) {
                auto r = std::from_chars(text.data(), text.data() + text.size(), out.u);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                    out.kind = Scalar::Kind::unsigned_integer;
                    return;
                }
            } else {
                auto r = std::from_chars(text.data(), text.data() + text.size(), out.i);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                    out.kind = Scalar::Kind::negative_integer;
                    return;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is out of range.
            bool tiny = false;
            auto epos = text.find_first_of("eE");
            if (epos != std::string_view::npos && epos + 1 < text.size() && text[epos + 1] == '-') tiny = true;
            if (!tiny) fail_at(start, "number out of range");
            d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            fail_at(start, "invalid number");
        }
        if (!std::isfinite(d)) fail_at(start, "number out of range");
        out.kind = Scalar::Kind::floating;
        out.d = d;
    }
};

}  // namespace

struct Cursor::Impl {
    struct Level {
        bool object = false;
        bool first = true;
        ObjectKeys keys;  // of an object
    };
    Parser parser;
    // The levels entered, the first `depth` of them; the others keep their
    // room for the next object or array.
    std::vector<Level> levels;
    std::size_t depth = 0;

    explicit Impl(std::string_view text) : parser(text, nullptr) {}

    Level& top() { return levels[depth - 1]; }

    bool enter(char open, bool object) {
        parser.ws();
        if (parser.at_end()) parser.fail("EOF while parsing a value");
        if (parser.next() != open) return false;
        if (static_cast<int>(depth) + 1 > kMaxDepth) parser.fail("recursion limit exceeded");
        parser.step();
        if (depth == levels.size()) levels.emplace_back();
        Level& l = levels[depth++];
        l.object = object;
        l.first = true;
        l.keys.clear();
        return true;
    }

    // After an element or member: "," and another one, or the closing
    // bracket (false).
    bool more(char close, std::string_view eof_text) {
        Level& l = top();
        parser.ws();
        if (parser.at_end()) parser.fail(eof_text);
        if (l.first) {
            l.first = false;
            if (parser.next() != close) return true;
        } else if (parser.next() == ',') {
            parser.step();
            parser.ws();
            if (!parser.at_end() && parser.next() == close) parser.fail("trailing comma");
            return true;
        } else if (parser.next() != close) {
            parser.fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        parser.step();
        --depth;
        return false;
    }
};

Cursor::Cursor(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
Cursor::~Cursor() = default;

void Cursor::restart(std::string_view text) {
    impl_->parser.restart(text);
    impl_->depth = 0;
}

bool Cursor::enter_object() { return impl_->enter('{', true); }
bool Cursor::enter_array() { return impl_->enter('[', false); }

std::optional<std::string_view> Cursor::next_key() {
    auto& p = impl_->parser;
    if (impl_->depth == 0 || !impl_->top().object) p.fail("expected value");
    if (!impl_->more('}', "EOF while parsing an object")) return std::nullopt;
    p.ws();
    if (p.at_end()) p.fail("EOF while parsing an object");
    if (p.next() != '"') p.fail("key must be a string");
    const std::string_view key = p.key_into(impl_->top().keys);
    p.ws();
    if (p.at_end()) p.fail("EOF while parsing an object");
    if (p.next() != ':') p.fail("expected `:`");
    p.step();
    p.ws();
    return key;
}

bool Cursor::next_element() {
    if (impl_->depth == 0 || impl_->top().object) impl_->parser.fail("expected value");
    return impl_->more(']', "EOF while parsing a list");
}

Json Cursor::value() {
    impl_->parser.ws();
    return impl_->parser.value_at(static_cast<int>(impl_->depth));
}

std::string_view Cursor::raw() {
    auto& p = impl_->parser;
    p.ws();
    const std::size_t start = p.offset();
    p.skip_at(static_cast<int>(impl_->depth));
    return p.text().substr(start, p.offset() - start);
}

bool Cursor::scalar(Scalar& out) {
    impl_->parser.ws();
    return impl_->parser.scalar(out);
}

void Cursor::finish() {
    auto& p = impl_->parser;
    p.ws();
    if (impl_->depth != 0 || !p.at_end()) p.fail("trailing characters");
}

namespace {

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    static const char* hex = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = plain_run_end(s, 0, false); i < s.size(); i = plain_run_end(s, plain, false)) {
        const auto c = static_cast<unsigned char>(s[i]);
        out.append(s.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.substr(plain));
    out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

template <class J>
void write(std::string& out, const J& v, bool pretty, int level) {
    auto newline = [&](int lvl) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(lvl) * 2, ' ');
    };
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: write_i64(out, v.template get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: write_u64(out, v.template get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_float: out += format_double(v.template get<double>()); break;
        case nlohmann::json::value_t::string: write_string(out, v.template get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::binary: out += "[]"; break;
        case nlohmann::json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(level + 1);
                write(out, e, pretty, level + 1);
            }
            if (pretty) newline(level);
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) newline(level + 1);
                write_string(out, it.key());
                out += pretty ? ": " : ":";
                write(out, it.value(), pretty, level + 1);
            }
            if (pretty) newline(level);
            out.push_back('}');
            break;
        }
    }
}

std::string escape_pointer_token(std::string_view key) {
    std::string r;
    for (char c : key) {
        if (c == '~')
            r += "~0";
        else if (c == '/')
            r += "~1";
        else
            r.push_back(c);
    }
    return r;
}

}  // namespace

std::optional<OrderedJson> parse_ordered(std::string_view text) {
    auto v = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

OrderedJson to_ordered(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            OrderedJson out = OrderedJson::object();
            for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_ordered(*it);
            return out;
        }
        case Json::value_t::array: {
            OrderedJson out = OrderedJson::array();
            for (const auto& item : v) out.push_back(to_ordered(item));
            return out;
        }
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>();
        case Json::value_t::number_float: return v.get<double>();
        case Json::value_t::string: return v.get_ref<const std::string&>();
        case Json::value_t::binary: return OrderedJson::binary(v.get_binary());
        default: return nullptr;
    }
}

std::expected<Json, std::string> parse_strict(std::string_view text, Positions* positions) {
    return Parser(text, positions).run();
}

void append_string(std::string& out, std::string_view s) { write_string(out, s); }
void append_u64(std::string& out, std::uint64_t n) { write_u64(out, n); }
void append_value(std::string& out, const OrderedJson& v, bool pretty, int level) { write(out, v, pretty, level); }
void append_value(std::string& out, const Json& v, bool pretty, int level) { write(out, v, pretty, level); }

std::string to_pretty(const Json& v) {
    std::string out;
    write(out, v, true, 0);
    return out;
}
std::string to_pretty(const OrderedJson& v) {
    std::string out;
    write(out, v, true, 0);
    return out;
}
std::string to_compact(const Json& v) {
    std::string out;
    write(out, v, false, 0);
    return out;
}
std::string to_compact(const OrderedJson& v) {
    std::string out;
    write(out, v, false, 0);
    return out;
}

std::string format_double(double d) {
    if (!std::isfinite(d)) return "null";
    // The shortest digits that read back to the same double, laid out in
    // plain notation for ordinary magnitudes and in exponent form otherwise.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    if (exp >= -5 && exp < 16) {
        if (exp >= 0) {
            auto int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() < int_len) digits.append(int_len - digits.size(), '0');
            out += digits.substr(0, int_len);
            out += '.';
            out += digits.size() > int_len ? digits.substr(int_len) : std::string("0");
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
    return out;
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
        case Json::value_t::string: {
            std::string out = "string ";
            write_string(out, v.get_ref<const std::string&>());
            return out;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string child_path(const std::string& path, std::string_view key) { return path + "/" + escape_pointer_token(key); }
std::string child_path(const std::string& path, std::size_t index) { return path + "/" + std::to_string(index); }

void Where::fail(std::string message) const {
    if (positions) {
        if (auto p = positions->find(path))
            message += " at line " + std::to_string(p->line) + " column " + std::to_string(p->column);
    }
    throw ReadError(message);
}

namespace {
[[noreturn]] void invalid_type(const Json& v, std::string_view expected, const Where& w) {
    w.fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}
[[noreturn]] void invalid_value(const Json& v, std::string_view expected, const Where& w) {
    w.fail("invalid value: " + describe(v) + ", expected " + std::string(expected));
}
}  // namespace

std::string as_string(const Json& v, const Where& w) {
    if (!v.is_string()) invalid_type(v, "a string", w);
    return v.get<std::string>();
}

bool as_bool(const Json& v, const Where& w) {
    if (!v.is_boolean()) invalid_type(v, "a boolean", w);
    return v.get<bool>();
}

// A value built in code holds small integers as signed ones; a parsed text
// holds every non-negative integer as unsigned. Both count alike.
std::uint64_t as_u64(const Json& v, const Where& w) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        invalid_value(v, "u64", w);  // negative
    }
    invalid_type(v, "u64", w);
}

std::uint32_t as_u32(const Json& v, const Where& w) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<std::uint32_t>::max()) invalid_value(v, "u32", w);
        return static_cast<std::uint32_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0 && i <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(i);
        invalid_value(v, "u32", w);
    }
    invalid_type(v, "u32", w);
}

std::int64_t as_i64(const Json& v, const Where& w) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalid_value(v, "i64", w);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    invalid_type(v, "i64", w);
}

double as_f64(const Json& v, const Where& w) {
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    invalid_type(v, "f64", w);
}

void require_array(const Json& v, std::string_view expected, const Where& w) {
    if (!v.is_array()) invalid_type(v, expected, w);
}

std::vector<std::string> as_string_list(const Json& v, const Where& w) {
    require_array(v, "a sequence", w);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(as_string(v[i], w.child(i)));
    return out;
}

ObjectReader::ObjectReader(const Json& v, std::string_view expected, Where where)
    : value_(&v), where_(std::move(where)) {
    if (!v.is_object()) invalid_type(v, expected, where_);
}

const Json* ObjectReader::get(std::string_view key) const {
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

std::optional<std::string> ObjectReader::str(std::string_view key) const {
    if (auto* v = get(key)) return as_string(*v, where(key));
    return std::nullopt;
}
std::optional<bool> ObjectReader::boolean(std::string_view key) const {
    if (auto* v = get(key)) return as_bool(*v, where(key));
    return std::nullopt;
}
std::optional<std::uint64_t> ObjectReader::u64(std::string_view key) const {
    if (auto* v = get(key)) return as_u64(*v, where(key));
    return std::nullopt;
}
std::optional<std::uint32_t> ObjectReader::u32(std::string_view key) const {
    if (auto* v = get(key)) return as_u32(*v, where(key));
    return std::nullopt;
}
std::optional<std::int64_t> ObjectReader::i64(std::string_view key) const {
    if (auto* v = get(key)) return as_i64(*v, where(key));
    return std::nullopt;
}
std::optional<double> ObjectReader::f64(std::string_view key) const {
    if (auto* v = get(key)) return as_f64(*v, where(key));
    return std::nullopt;
}
std::optional<std::vector<std::string>> ObjectReader::str_list(std::string_view key) const {
    if (auto* v = get(key)) return as_string_list(*v, where(key));
    return std::nullopt;
}
std::optional<ObjectReader> ObjectReader::object(std::string_view key, std::string_view expected) const {
    if (auto* v = get(key)) return ObjectReader(*v, expected, where(key));
    return std::nullopt;
}

const Json& ObjectReader::req(std::string_view key) const {
    if (auto* v = get(key)) return *v;
    where_.fail("missing field `" + std::string(key) + "`");
}
std::string ObjectReader::req_str(std::string_view key) const { return as_string(req(key), where(key)); }
bool ObjectReader::req_bool(std::string_view key) const { return as_bool(req(key), where(key)); }
std::uint64_t ObjectReader::req_u64(std::string_view key) const { return as_u64(req(key), where(key)); }

namespace {
std::expected<void, std::string> rows_of(const Json& doc, const Positions* positions,
                                         const std::function<void(const Json&, const Where&)>& each) {
    try {
        Where root{positions, ""};
        require_array(doc, "a sequence", root);
        for (std::size_t i = 0; i < doc.size(); ++i) each(doc[i], root.child(i));
    } catch (const ReadError& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}
}  // namespace

// A table of every value's position costs more than the reading itself, and
// only an error needs one: a valid text is read once without it, and a text
// with a bad record a second time with it, to say where.
//
// A valid text is read a row at a time, each row a value of its own, so that
// no value of the whole list is built: a text that fails on the way is read
// again the slow way below, which says what and where.
std::expected<void, std::string> for_each_row(std::string_view text,
                                              const std::function<void(const Json&, const Where&)>& each) {
    try {
        Cursor rows(text);
        if (rows.enter_array()) {
            while (rows.next_element()) each(rows.value(), Where{});
            rows.finish();
            return {};
        }
    } catch (const ReadError&) {}
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());  // the parser says where by itself
    auto done = rows_of(*doc, nullptr, each);
    if (done) return done;
    Positions positions;
    auto again = parse_strict(text, &positions);
    if (!again) return std::unexpected(again.error());
    auto placed = rows_of(*again, &positions, each);
    return placed ? done : placed;
}

namespace {
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> lenient_string(const Json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> lenient_bool(const Json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::uint64_t> lenient_u64(const Json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

}  // namespace json_util
