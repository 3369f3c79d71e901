#include "vocab/snippets.hpp"

#include "store/record_list.hpp"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/clk.hpp"
#include "vocab/dictionary.hpp"
#include "base/json_util.hpp"
#include "store/row_stamp.hpp"
#include "store/store.hpp"
#include "base/text_util.hpp"

namespace snippets {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const record_list::Kind<SnippetEntry>& record_kind(const SnippetEntry*) {
    using namespace record_list;
    static const Kind<SnippetEntry> kind{
        {.type_name = "struct SnippetEntry", .file_name = "snippets.json", .label = "snippets", .sync_type = "SNIP"},
        text<&SnippetEntry::id>("id"),
        text<&SnippetEntry::trigger>("trigger").synced(),
        text<&SnippetEntry::expansion>("expansion").synced(),
        flag<&SnippetEntry::favorite>("favorite").synced(),
        flag<&SnippetEntry::shared>("shared").synced().team(),
        count<&SnippetEntry::ts>("ts").synced(),
        stamp<SnippetEntry>()};
    return kind;
}

OrderedJson to_value(const SnippetEntry& e) { return record_kind().to_value(e); }
std::expected<SnippetEntry, std::string> from_value(const Json& value) { return record_kind().from_value(value); }
std::expected<std::vector<SnippetEntry>, std::string> parse_list(std::string_view text) {
    return record_kind().parse_list(text);
}
std::string write_list(const std::vector<SnippetEntry>& rows) { return record_kind().write_list(rows); }
std::string reply_text(const std::vector<SnippetEntry>& rows) { return record_kind().reply_text(rows); }

std::filesystem::path file_in(const std::filesystem::path& profile_dir) { return record_kind().file_in(profile_dir); }
std::vector<SnippetEntry> load_all_at(const std::filesystem::path& file) { return record_kind().load_all_at(file); }
std::vector<SnippetEntry> load_all(framework::App& app) { return record_kind().load_all(app); }
std::vector<SnippetEntry> load(framework::App& app) { return record_kind().load(app); }
std::expected<void, std::string> save_at(const std::filesystem::path& file, const std::vector<SnippetEntry>& rows) {
    return record_kind().save_at(file, rows);
}
std::expected<void, std::string> save(framework::App& app, const std::vector<SnippetEntry>& rows) {
    return record_kind().save(app, rows);
}

std::vector<SnippetEntry> reconcile_rows(const std::vector<SnippetEntry>& stored, std::vector<SnippetEntry> incoming,
                                         std::uint64_t now, const std::optional<std::vector<SnippetEntry>>& base) {
    std::vector<SnippetEntry> kept;
    for (auto& in : incoming) {
        if (!in.deleted && (text_util::trim_white_space(in.trigger).empty() || in.expansion.empty())) continue;
        in.trigger = dictionary::text::cut_chars(in.trigger, 200);
        in.expansion = dictionary::text::cut_chars(in.expansion, 20000);
        kept.push_back(std::move(in));
    }

    using Edited = row_stamp::Edited<&SnippetEntry::trigger, &SnippetEntry::expansion, &SnippetEntry::favorite,
                                     &SnippetEntry::shared>;
    return row_stamp::reconcile<Edited>(stored, base, std::move(kept), now);
}

std::vector<SnippetEntry> reconcile(framework::App& app, std::vector<SnippetEntry> incoming,
                                    const std::optional<std::vector<SnippetEntry>>& base) {
    return reconcile_rows(load_all(app), std::move(incoming), clk::now_ms(), base);
}

}  // namespace snippets
