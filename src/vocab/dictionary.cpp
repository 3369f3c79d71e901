#include "vocab/dictionary.hpp"

#include "store/record_list.hpp"

#include <locale.h>
#include <wctype.h>

#include <nlohmann/json.hpp>

#include <array>
#include <unordered_map>
#include <utility>

#include "base/clk.hpp"
#include "base/json_util.hpp"
#include "store/row_stamp.hpp"
#include "store/store.hpp"
#include "base/text_util.hpp"
#include "vocab/vocab_text.hpp"

namespace dictionary {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::array<std::pair<Source, std::string_view>, 5> SOURCES{{
    {Source::manual, "manual"},
    {Source::user_edits, "user_edits"},
    {Source::app_context, "app_context"},
    {Source::bulk_import, "bulk_import"},
    {Source::default_, "default"},
}};

constexpr std::string_view SOURCE_VARIANTS = "one of `manual`, `user_edits`, `app_context`, `bulk_import`, `default`";

// "source" as a name, or as an object whose only key is the name with null.
Source read_source(const Json& v, const json_util::Where& w) {
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = v.begin().key();
    } else {
        w.fail("invalid type: " + json_util::describe(v) + ", expected enum Source");
    }
    if (auto s = source_from_name(name)) return *s;
    w.fail("unknown variant `" + name + "`, expected " + std::string(SOURCE_VARIANTS));
}

// "source": written as its name; absent reads as manual. A pulled payload
// may name it too (as a name or a one-key object), though it is never pushed.
record_list::Part<DictEntry> source_field() {
    record_list::Part<DictEntry> p{
        {"source",
         [](const json_util::ObjectReader& r, const char* n, DictEntry& e) {
             if (const Json* src = r.get(n)) e.source = read_source(*src, r.where(n));
         },
         [](OrderedJson& o, const char* n, const DictEntry& e) { o[n] = std::string(source_name(e.source)); }},
        [](std::string& out, const DictEntry& e) { json_util::append_string(out, source_name(e.source)); },
        [](json_util::Scalar* v, DictEntry& e) {
            if (!v) return true;
            if (v->kind != json_util::Scalar::Kind::string) return false;
            auto s = source_from_name(v->text);
            if (!s) return false;
            e.source = *s;
            return true;
        }};
    p.lenient = [](const Json& payload, const char* n, DictEntry& e) {
        auto it = payload.find(n);
        if (it == payload.end()) return;
        std::optional<std::string> name;
        if (it->is_string())
            name = it->get<std::string>();
        else if (it->is_object() && it->size() == 1 && it->begin().value().is_null())
            name = it->begin().key();
        if (name)
            if (auto s = source_from_name(*name)) e.source = *s;
    };
    p.take_lenient = [](json_util::Scalar* v, DictEntry& e) {
        if (!v) return false;  // the object form: read from the payload's value
        if (v->kind == json_util::Scalar::Kind::string)
            if (auto s = source_from_name(v->text)) e.source = *s;
        return true;
    };
    p.copy = [](DictEntry& into, const DictEntry& from) { into.source = from.source; };
    return p;
}

}  // namespace

std::string_view source_name(Source s) {
    for (const auto& [v, n] : SOURCES)
        if (v == s) return n;
    return "manual";
}

std::optional<Source> source_from_name(std::string_view name) {
    for (const auto& [v, n] : SOURCES)
        if (n == name) return v;
    return std::nullopt;
}

const record_list::Kind<DictEntry>& record_kind(const DictEntry*) {
    namespace rl = record_list;
    static const rl::Kind<DictEntry> kind{
        {.type_name = "struct DictEntry", .file_name = "dictionary.json", .label = "dictionary", .sync_type = "DICT"},
        rl::text<&DictEntry::id>("id"),
        rl::text<&DictEntry::word>("word").synced(),
        rl::optional_text<&DictEntry::replacement>("replacement").synced(),
        rl::flag<&DictEntry::favorite>("favorite").synced(),
        rl::flag<&DictEntry::shared>("shared").synced().team(),
        rl::count<&DictEntry::ts>("ts").synced(),
        rl::stamp<DictEntry>(),
        source_field().pulled().local(),
        rl::count32<&DictEntry::frequency_used>("frequency_used").local(),
        rl::count<&DictEntry::last_used>("last_used").local()};
    return kind;
}

OrderedJson to_value(const DictEntry& e) { return record_kind().to_value(e); }
bool is_rule(const DictEntry& row) {
    return row.replacement && !vocab_text::trim(row.word).empty() && !vocab_text::trim(*row.replacement).empty();
}

std::expected<DictEntry, std::string> from_value(const Json& value) { return record_kind().from_value(value); }
std::expected<std::vector<DictEntry>, std::string> parse_list(std::string_view text) {
    return record_kind().parse_list(text);
}
std::string write_list(const std::vector<DictEntry>& rows) { return record_kind().write_list(rows); }
std::string reply_text(const std::vector<DictEntry>& rows) { return record_kind().reply_text(rows); }

std::filesystem::path file_in(const std::filesystem::path& profile_dir) { return record_kind().file_in(profile_dir); }
std::vector<DictEntry> load_all_at(const std::filesystem::path& file) { return record_kind().load_all_at(file); }
std::vector<DictEntry> load_all(framework::App& app) { return record_kind().load_all(app); }
std::vector<DictEntry> load(framework::App& app) { return record_kind().load(app); }
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<DictEntry>& rows) {
    return record_kind().save_at(file, rows);
}
std::expected<void, std::string> save(framework::App& app, const std::vector<DictEntry>& rows) {
    return record_kind().save(app, rows);
}

std::vector<DictEntry> reconcile_rows(const std::vector<DictEntry>& stored, std::vector<DictEntry> incoming,
                                      std::uint64_t now, const std::optional<std::vector<DictEntry>>& base) {
    std::vector<DictEntry> kept;
    for (auto& in : incoming) {
        if (!in.deleted && text_util::trim_white_space(in.word).empty()) continue;
        in.word = text::cut_chars(in.word, 200);
        if (in.replacement) in.replacement = text::cut_chars(*in.replacement, 2000);
        kept.push_back(std::move(in));
    }
    using Edited =
        row_stamp::Edited<&DictEntry::word, &DictEntry::replacement, &DictEntry::favorite, &DictEntry::shared>;
    return row_stamp::reconcile<Edited>(stored, base, std::move(kept), now);
}

std::vector<DictEntry> reconcile(framework::App& app, std::vector<DictEntry> incoming,
                                 const std::optional<std::vector<DictEntry>>& base) {
    return reconcile_rows(load_all(app), std::move(incoming), clk::now_ms(), base);
}

namespace text {

std::string cut_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        i += text_util::decode_utf8_lenient(s.substr(i)).len;
        ++count;
    }
    return std::string(s.substr(0, i));
}

std::string lower(std::string_view s) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [c, len] = text_util::decode_utf8_lenient(s.substr(i));
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        } else if (utf8) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
        }
        if (len == 1 && static_cast<unsigned char>(s[i]) >= 0x80)
            out.push_back(s[i]);  // a stray byte stays as it was
        else
            text_util::put_utf8(out, c);
        i += len;
    }
    return out;
}

}  // namespace text

}  // namespace dictionary
