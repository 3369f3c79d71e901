#include "vocab/harvest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/unicode.hpp"
#include "framework/lifeline.hpp"
#include "framework/app.hpp"
#include "store/store.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/vocab_text.hpp"

namespace harvest {

namespace vt = vocab_text;

namespace {

constexpr std::size_t PER_CALL = 5;
constexpr std::size_t CAP = 400;

// Days, months, interface labels, pronouns and greetings: never names.
const std::unordered_set<std::string>& stop_words() {
    static const std::unordered_set<std::string> words = {
        "monday",   "tuesday",       "wednesday", "thursday",  "friday", "saturday", "sunday",    "january", "february",
        "march",    "april",         "may",       "june",      "july",   "august",   "september", "october", "november",
        "december", "today",         "tomorrow",  "yesterday", "file",   "edit",     "view",      "window",  "help",
        "settings", "search",        "home",      "inbox",     "sent",   "drafts",   "trash",     "reply",   "forward",
        "send",     "cancel",        "delete",    "save",      "open",   "close",    "back",      "next",    "done",
        "menu",     "more",          "share",     "download",  "upload", "sign",     "login",     "logout",  "account",
        "profile",  "notifications", "the",       "this",      "that",   "there",    "these",     "those",   "then",
        "and",      "but",           "for",       "with",      "from",   "your",     "our",       "their",   "his",
        "her",      "its",           "you",       "we",        "they",   "please",   "thanks",    "thank",   "hello",
        "hi",       "regards",       "best",
    };
    return words;
}

}  // namespace

std::vector<std::string> absorb(framework::App& app, const std::vector<std::string>& words) {
    if (words.empty()) return {};
    auto guard = store::lock();
    std::vector<dictionary::DictEntry> rows = dictionary::load_all(app);
    std::unordered_set<std::string> known;
    for (const auto& row : rows)
        if (!row.deleted) known.insert(unicode::to_lower(vt::trim(row.word)));

    const std::uint64_t now = clk::now_ms();
    std::vector<std::string> added;
    for (const auto& word : words) {
        if (added.size() >= PER_CALL) break;
        std::string t = vt::trim(word);
        const std::u32string chars = vt::cps(t);
        if (chars.size() < 3 || chars.size() > 40) continue;
        if (!vt::is_alpha(chars[0])) continue;
        std::size_t letters = 0;
        for (char32_t c : chars) letters += vt::is_alpha(c);
        if (letters * 10 < chars.size() * 7) continue;
        std::string lower = unicode::to_lower(t);
        if (stop_words().contains(lower)) continue;
        if (!known.insert(lower).second) continue;
        dictionary::DictEntry e;
        e.id = "hv_" + std::to_string(now + added.size());
        e.word = t;
        e.ts = now;
        e.source = dictionary::Source::app_context;
        rows.push_back(std::move(e));
        added.push_back(std::move(t));
    }
    if (added.empty()) return {};

    std::vector<std::size_t> harvested;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].deleted && !rows[i].favorite && rows[i].source == dictionary::Source::app_context)
            harvested.push_back(i);
    if (harvested.size() > CAP) {
        std::stable_sort(harvested.begin(), harvested.end(), [&](std::size_t a, std::size_t b) {
            const auto &x = rows[a], &y = rows[b];
            if (x.frequency_used != y.frequency_used) return x.frequency_used < y.frequency_used;
            return std::max(x.last_used, x.ts) < std::max(y.last_used, y.ts);
        });
        const std::size_t prune = harvested.size() - CAP;
        std::vector<char> drop(rows.size(), 0);
        for (std::size_t k = 0; k < prune; ++k) drop[harvested[k]] = 1;
        std::vector<dictionary::DictEntry> kept;
        kept.reserve(rows.size() - prune);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!drop[i]) kept.push_back(std::move(rows[i]));
        rows = std::move(kept);
        diag::out("[harvest] pruned " + std::to_string(prune) + " harvested term(s) over the cap");
    }
    if (auto saved = dictionary::save(app, rows); !saved) {
        diag::err("[harvest] save failed: " + saved.error());
        return {};
    }
    diag::out("[harvest] learned " + std::to_string(added.size()) + " term(s) from the screen");
    return added;
}

void start(framework::App& app, std::vector<std::string> words) {
    lifeline::start(app, "harvest", [words = std::move(words)](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([&](framework::App& app) {
            auto added = absorb(app, words);
            if (!added.empty()) app.emit("dictionary:learned", nlohmann::json(added));
        });
    });
}

}  // namespace harvest
