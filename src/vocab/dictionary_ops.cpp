// Learning a rule, counting use after a delivery and ranking rows for the
// recognition bias list.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/unicode.hpp"
#include "framework/app.hpp"
#include "store/collection.hpp"
#include "store/store.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/vocab_text.hpp"

namespace dictionary {

namespace vt = vocab_text;

namespace {

std::vector<DictEntry> live_of(std::vector<DictEntry> rows) {
    std::erase_if(rows, [](const DictEntry& r) { return r.deleted; });
    return rows;
}

}  // namespace

std::expected<void, std::string> learn(framework::App& app, std::string_view from_in, std::string_view to_in) {
    const std::string from = vt::trim(from_in), to = vt::trim(to_in);
    if (from.empty() || to.empty()) return std::unexpected(std::string("empty correction"));
    {
        auto guard = store::lock();
        std::vector<DictEntry> rows = live_of(load_all(app));
        auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const DictEntry& r) { return r.replacement && vt::ascii_iequals(r.word, from); });
        if (found != rows.end()) {
            found->replacement = to;
        } else {
            DictEntry e;
            e.word = from;
            e.replacement = to;
            e.ts = clk::now_ms();
            rows.push_back(std::move(e));
        }
        auto saved = save(app, reconcile(app, std::move(rows)));
        if (!saved) return saved;
    }
    app.emit("dictionary:updated", nlohmann::json(nullptr));
    collection::CHANGED(app);
    return {};
}

bool has_correction_in(const std::vector<DictEntry>& live, std::string_view from, std::string_view to) {
    return std::any_of(live.begin(), live.end(), [&](const DictEntry& r) {
        return is_rule(r) && vt::ascii_iequals(vt::trim(r.word), from) &&
               vt::ascii_iequals(vt::trim(*r.replacement), to);
    });
}

bool has_correction(framework::App& app, std::string_view from, std::string_view to) {
    return has_correction_in(load(app), from, to);
}

std::size_t bump_usage_rows(std::vector<DictEntry>& rows, std::string_view text, std::uint64_t now) {
    const std::string lowered = unicode::to_lower(text);
    std::size_t counted = 0;
    for (auto& row : rows) {
        std::string usage = unicode::to_lower(is_rule(row) ? vt::trim(*row.replacement) : vt::trim(row.word));
        if (usage.empty() || lowered.find(usage) == std::string::npos) continue;
        if (row.frequency_used < std::numeric_limits<std::uint32_t>::max()) ++row.frequency_used;
        row.last_used = now;
        ++counted;
    }
    return counted;
}

void bump_usage(framework::App& app, std::string_view text) {
    auto guard = store::lock();
    std::vector<DictEntry> rows = load_all(app);
    const std::size_t counted = bump_usage_rows(rows, text, clk::now_ms());
    if (counted == 0) return;
    if (auto saved = save(app, rows))
        diag::out("[dictionary] usage bumped for " + std::to_string(counted) + " term(s)");
    else
        diag::err("[dictionary] usage bump failed: " + saved.error());
}

Ranked ranked_at(const std::vector<DictEntry>& rows, std::uint64_t now) {
    Ranked out;
    struct Keyed {
        const DictEntry* row;
        int bucket;
        std::string lower;
    };
    std::vector<Keyed> others;
    for (const auto& row : rows) {
        if (row.favorite) {
            out.favorites.push_back(&row);
            continue;
        }
        int bucket = 0;
        if (row.source != Source::manual) {
            if (row.last_used == 0) {
                bucket = 2;
            } else {
                std::uint64_t age = now > row.last_used ? now - row.last_used : 0;
                bucket = age <= 86'400'000 ? 0 : (age <= 1'209'600'000 ? 1 : 2);
            }
        }
        others.push_back({&row, bucket, unicode::to_lower(row.word)});
    }
    std::stable_sort(others.begin(), others.end(), [](const Keyed& a, const Keyed& b) {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        if (a.row->source != b.row->source) return a.row->source < b.row->source;
        if (a.row->frequency_used != b.row->frequency_used) return a.row->frequency_used > b.row->frequency_used;
        return a.lower < b.lower;
    });
    if (others.size() > 200) others.resize(200);
    for (const auto& k : others) out.others.push_back(k.row);
    return out;
}

Ranked ranked(const std::vector<DictEntry>& rows) { return ranked_at(rows, clk::now_ms()); }

}  // namespace dictionary
