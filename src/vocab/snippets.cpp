#include "vocab/snippets.hpp"

#include "store/collection.hpp"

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

SnippetEntry read_row(const Json& v, const json_util::Where& where) {
    json_util::ObjectReader r(v, "struct SnippetEntry", where);
    SnippetEntry e;
    e.id = r.req_str("id");
    e.trigger = r.req_str("trigger");
    e.expansion = r.req_str("expansion");
    e.favorite = r.boolean("favorite").value_or(false);
    e.shared = r.boolean("shared").value_or(false);
    e.ts = r.u64("ts").value_or(0);
    e.updated_at = r.u64("updated_at").value_or(0);
    e.rev = r.u64("rev").value_or(0);
    e.deleted = r.boolean("deleted").value_or(false);
    e.dirty = r.boolean("dirty").value_or(false);
    return e;
}

}  // namespace

OrderedJson to_value(const SnippetEntry& e) {
    OrderedJson o = OrderedJson::object();
    o["id"] = e.id;
    o["trigger"] = e.trigger;
    o["expansion"] = e.expansion;
    o["favorite"] = e.favorite;
    o["shared"] = e.shared;
    o["ts"] = e.ts;
    o["updated_at"] = e.updated_at;
    o["rev"] = e.rev;
    o["deleted"] = e.deleted;
    o["dirty"] = e.dirty;
    return o;
}

std::expected<SnippetEntry, std::string> from_value(const Json& value) {
    return json_util::read_one(value, read_row);
}

std::expected<std::vector<SnippetEntry>, std::string> parse_list(std::string_view text) {
    return json_util::parse_rows(text, read_row);
}

std::string write_list(const std::vector<SnippetEntry>& rows) {
    return json_util::write_rows(rows, [](const SnippetEntry& e) { return to_value(e); });
}

std::string reply_text(const std::vector<SnippetEntry>& rows) {
    return json_util::live_rows_compact(rows, [](const SnippetEntry& e) { return to_value(e); });
}

Json payload(const SnippetEntry& e) {
    // Keys in byte order: expansion, favorite, shared, trigger, ts.
    return Json{{"expansion", e.expansion},
                {"favorite", e.favorite},
                {"shared", e.shared},
                {"trigger", e.trigger},
                {"ts", e.ts}};
}

SnippetEntry from_server(std::string id, const Json& p, std::uint64_t updated_at, std::uint64_t rev,
                         bool deleted) {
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

std::vector<SnippetEntry> reconcile_rows(const std::vector<SnippetEntry>& stored,
                                         std::vector<SnippetEntry> incoming, std::uint64_t now) {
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
