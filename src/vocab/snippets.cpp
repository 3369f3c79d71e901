#include "vocab/snippets.hpp"

#include "store/collection.hpp"
#include "store/record_list.hpp"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/clk.hpp"
#include "vocab/dictionary.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "store/row_stamp.hpp"
#include "store/store.hpp"
#include "base/text_util.hpp"

namespace snippets {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// The fields of a snippet, in file order.
const record_list::Codec<SnippetEntry>& codec() {
    using namespace record_list;
    static const Codec<SnippetEntry> c{"struct SnippetEntry",
                                       text<&SnippetEntry::id>("id"),
                                       text<&SnippetEntry::trigger>("trigger"),
                                       text<&SnippetEntry::expansion>("expansion"),
                                       flag<&SnippetEntry::favorite>("favorite"),
                                       flag<&SnippetEntry::shared>("shared"),
                                       count<&SnippetEntry::ts>("ts"),
                                       stamp<SnippetEntry>()};
    return c;
}

}  // namespace

OrderedJson to_value(const SnippetEntry& e) { return codec().write(e); }

std::expected<SnippetEntry, std::string> from_value(const Json& value) { return codec().from_value(value); }

std::expected<std::vector<SnippetEntry>, std::string> parse_list(std::string_view text) {
    return codec().parse_list(text);
}

std::string write_list(const std::vector<SnippetEntry>& rows) { return codec().write_list(rows); }

std::string reply_text(const std::vector<SnippetEntry>& rows) { return codec().reply_text(rows); }

void append_payload(std::string& out, const SnippetEntry& e) {
    out += R"({"expansion":)";
    json_util::append_string(out, e.expansion);
    out += e.favorite ? R"(,"favorite":true)" : R"(,"favorite":false)";
    out += e.shared ? R"(,"shared":true,"trigger":)" : R"(,"shared":false,"trigger":)";
    json_util::append_string(out, e.trigger);
    out += R"(,"ts":)";
    json_util::append_u64(out, e.ts);
    out.push_back('}');
}

SnippetEntry from_server(std::string id, const Json& p, std::uint64_t updated_at, std::uint64_t rev, bool deleted) {
    SnippetEntry e;
    e.id = std::move(id);
    e.updated_at = updated_at;
    e.rev = rev;
    e.deleted = deleted;
    if (auto v = json_util::lenient_string(p, "trigger")) e.trigger = *v;
    if (auto v = json_util::lenient_string(p, "expansion")) e.expansion = *v;
    if (auto v = json_util::lenient_bool(p, "favorite")) e.favorite = *v;
    if (auto v = json_util::lenient_bool(p, "shared")) e.shared = *v;
    if (auto v = json_util::lenient_u64(p, "ts")) e.ts = *v;
    return e;
}

bool take_payload_field(SnippetEntry& e, std::string_view key, json_util::Scalar* v) {
    using Kind = json_util::Scalar::Kind;
    if (!v) return true;  // no key here is read from an array or object
    if (key == "trigger" || key == "expansion") {
        if (v->kind == Kind::string) (key == "trigger" ? e.trigger : e.expansion) = std::move(v->text);
    } else if (key == "favorite" || key == "shared") {
        if (v->kind == Kind::boolean) (key == "favorite" ? e.favorite : e.shared) = v->boolean;
    } else if (key == "ts") {
        if (v->kind == Kind::unsigned_integer) e.ts = v->u;
    }
    return true;
}

namespace {
const collection::ListFile<SnippetEntry> FILE{"snippets.json", "snippets", parse_list, write_list};
}  // namespace

std::filesystem::path file_in(const std::filesystem::path& profile_dir) { return FILE.file_in(profile_dir); }
std::vector<SnippetEntry> load_all_at(const std::filesystem::path& file) { return FILE.load_all_at(file); }
std::vector<SnippetEntry> load_all(framework::App& app) { return FILE.load_all(app); }
std::vector<SnippetEntry> load(framework::App& app) { return FILE.load(app); }
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<SnippetEntry>& rows) {
    return FILE.save_at(file, rows);
}
std::expected<void, std::string> save(framework::App& app, const std::vector<SnippetEntry>& rows) {
    return FILE.save(app, rows);
}

std::vector<SnippetEntry> reconcile_rows(const std::vector<SnippetEntry>& stored, std::vector<SnippetEntry> incoming,
                                         std::uint64_t now) {
    std::vector<SnippetEntry> kept;
    for (auto& in : incoming) {
        if (!in.deleted && (text_util::trim_white_space(in.trigger).empty() || in.expansion.empty())) continue;
        in.trigger = dictionary::text::cut_chars(in.trigger, 200);
        in.expansion = dictionary::text::cut_chars(in.expansion, 20000);
        kept.push_back(std::move(in));
    }

    return row_stamp::stamp(stored, std::move(kept), now, [](const SnippetEntry& s, const SnippetEntry& in) {
        return s.trigger == in.trigger && s.expansion == in.expansion && s.favorite == in.favorite &&
               s.shared == in.shared;
    });
}

std::vector<SnippetEntry> reconcile(framework::App& app, std::vector<SnippetEntry> incoming) {
    return reconcile_rows(load_all(app), std::move(incoming), clk::now_ms());
}

}  // namespace snippets
