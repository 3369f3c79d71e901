#include "vocab/learning.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/unicode.hpp"
#include "framework/lifeline.hpp"
#include "framework/app.hpp"
#include "platform/permissions.hpp"
#include "store/settings.hpp"
#include "vocab/dictionary.hpp"
#include "vocab/strsim.hpp"
#include "vocab/vocab_text.hpp"

namespace learn {

namespace vt = vocab_text;
using OrderedJson = nlohmann::ordered_json;

namespace {

struct Pending {
    std::uint64_t id = 0;
    std::string from, to;
    bool cancelled = false;
};

std::mutex PENDING_MUTEX;
std::optional<Pending> PENDING;
std::mutex DECLINED_MUTEX;
std::vector<std::pair<std::string, std::string>> DECLINED;


// Words never learned on either side: replacing them everywhere is unsafe.
const std::unordered_set<std::string>& common_words() {
    static const std::unordered_set<std::string> words = {
        "a",      "an",    "and",   "are",   "as",    "at",    "be",      "been", "but",    "buy",   "by",      "bye",
        "for",    "form",  "from",  "had",   "has",   "have",  "he",      "hear", "her",    "here",  "him",     "his",
        "how",    "i",     "if",    "in",    "is",    "it",    "it's",    "its",  "knew",   "know",  "lose",    "loose",
        "me",     "my",    "new",   "no",    "not",   "now",   "of",      "off",  "on",     "one",   "or",      "our",
        "out",    "quiet", "quite", "right", "she",   "sight", "site",    "so",   "than",   "that",  "the",     "their",
        "theirs", "them",  "then",  "there", "these", "they",  "they're", "this", "those",  "to",    "too",     "two",
        "up",     "us",    "was",   "we",    "we're", "were",  "weather", "what", "when",   "where", "whether", "which",
        "who",    "whom",  "why",   "will",  "with",  "would", "write",   "you",  "you're", "your",  "yours",
    };
    return words;
}

bool is_tok_char(char32_t c) { return c == U'\'' || c == U'-' || c == U'_' || vt::is_alnum(c); }

std::size_t chars_of(std::string_view s) { return vt::cps(s).size(); }

// Lines of a pipe, read through an 8 KiB buffer.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next() {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            if (eof_) {
                if (buf_.empty()) return std::nullopt;
                return std::exchange(buf_, {});
            }
            char chunk[8192];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                if (n < 0) buf_.clear();  // a read error ends the output
                continue;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

void log_verdict(std::size_t poll, const Verdict& v, std::size_t candidates) {
    const std::string p = "[learn] poll " + std::to_string(poll) + ": ";
    switch (v.kind) {
        case Verdict::Kind::NoAnchor:
            diag::out(p + "pasted text not visible in the focused field (" + std::to_string(candidates) +
                      " candidate field(s))");
            break;
        case Verdict::Kind::Unchanged: diag::out(p + "text intact"); break;
        case Verdict::Kind::Rewritten:
            diag::out(p + std::to_string(v.count) + " words differ \xe2\x80\x94 user is rewriting, staying out");
            break;
        case Verdict::Kind::Rejected:
            diag::out(p + "one word changed but not learnable \xe2\x80\x94 " + v.reason);
            break;
        case Verdict::Kind::Learn:
            diag::out(p + "candidate '" + v.from + "' \xe2\x86\x92 '" + v.to + "' (confirming it holds still)");
            break;
    }
}

// Runs `fn` with the application while it lives; false when it has gone.
using WithApp = std::function<bool(const std::function<void(framework::App&)>&)>;

void offer_with(const WithApp& with_app, std::string_view from_in, std::string_view to_in);

// The watch and its offer hold the application only for their steps, not
// through the probe's reads and the offer window.
void watch(const std::shared_ptr<lifeline::Lifeline>& life, std::filesystem::path program, std::string pasted,
           std::size_t words, std::uint64_t gen) {
    const Timing t = TIMING();
    auto started = platform::process::start({program.string(), "600", std::to_string(t.watch.count())}, false);
    if (!started) {
        diag::err("[learn] couldn't start the focused-text reader: " + started.error());
        return;
    }
    platform::process::Child child = *started;
    diag::out("[learn] watching " + std::to_string(words) + " pasted words for " + std::to_string(t.watch.count()) +
              "ms");
    LineReader lines(child.out_fd);
    std::size_t polls = 0;
    std::optional<std::string> previous_label;
    std::optional<std::pair<std::string, std::string>> pending;
    while (auto line = lines.next()) {
        if (WATCH_GEN.load() != gen) {
            diag::out("[learn] stopped: a newer paste took over");
            break;
        }
        ++polls;
        auto parsed = json_util::parse_strict(*line);
        if (!parsed) continue;
        std::vector<std::string> candidates;
        if (parsed->is_object())
            if (auto it = parsed->find("texts"); it != parsed->end() && it->is_array())
                for (const auto& v : *it)
                    if (v.is_string()) candidates.push_back(v.get<std::string>());
        const Verdict v = best_verdict(pasted, candidates);
        if (previous_label != v.label()) log_verdict(polls, v, candidates.size());
        previous_label = std::string(v.label());
        if (v.kind != Verdict::Kind::Learn) {
            pending.reset();
            continue;
        }
        if (!pending || pending->first != v.from || pending->second != v.to) {
            pending.emplace(v.from, v.to);
            continue;
        }
        const std::string shown = "'" + v.from + "' \xe2\x86\x92 '" + v.to + "'";
        if (declined(v.from, v.to)) {
            diag::out("[learn] " + shown + " was undone earlier \xe2\x80\x94 not offering again");
            pending.reset();
            continue;
        }
        bool known = false;
        if (!life->with([&](framework::App& app) { known = dictionary::has_correction(app, v.from, v.to); })) break;
        if (known) {
            diag::out("[learn] " + shown + " is already in the dictionary");
            pending.reset();
            continue;
        }
        stop(child);
        offer_with([&life](const std::function<void(framework::App&)>& fn) { return life->with(fn); }, v.from, v.to);
        return;
    }
    stop(child);
    diag::out("[learn] watch finished after " + std::to_string(polls) + " polls");
}

}  // namespace

std::string_view Verdict::label() const {
    switch (kind) {
        case Kind::NoAnchor: return "no-anchor";
        case Kind::Unchanged: return "unchanged";
        case Kind::Rewritten: return "rewritten";
        case Kind::Rejected: return "rejected";
        case Kind::Learn: return "learn";
    }
    return "no-anchor";
}

int Verdict::rank() const {
    switch (kind) {
        case Kind::NoAnchor: return 0;
        case Kind::Rewritten: return 1;
        case Kind::Rejected: return 2;
        case Kind::Unchanged: return 3;
        case Kind::Learn: return 4;
    }
    return 0;
}

std::vector<Tok> tokenize(std::string_view text) {
    std::vector<Tok> out;
    const std::u32string chars = vt::cps(text);
    bool starts = true;
    for (std::size_t i = 0; i < chars.size();) {
        if (is_tok_char(chars[i])) {
            std::size_t b = i;
            while (i < chars.size() && is_tok_char(chars[i])) ++i;
            out.push_back({vt::utf8(std::u32string_view(chars).substr(b, i - b)), starts});
            starts = false;
            continue;
        }
        char32_t c = chars[i++];
        if (c == U'.' || c == U'!' || c == U'?' || c == U'\n' || c == U'\r' || c == U'\u2022') starts = true;
    }
    return out;
}

bool is_inflection(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) return false;
    if (a.size() > b.size()) std::swap(a, b);
    if (!b.starts_with(a)) return false;
    std::string_view rest = b.substr(a.size());
    return rest == "s" || rest == "d" || rest == "es" || rest == "ed" || rest == "'s" || rest == "ing";
}

Verdict analyze(std::string_view pasted, std::string_view field) {
    const auto P = tokenize(pasted);
    const auto F = tokenize(field);
    const std::size_t n = P.size(), m = F.size();
    if (n < 3 || m < n) return Verdict::no_anchor();
    const std::size_t T = std::max<std::size_t>(2, n / 2);
    std::size_t best_c = 0, best_count = T + 1, best_k = 0;
    for (std::size_t c = 0; c + n <= m; ++c) {
        std::size_t count = 0, first_k = 0;
        for (std::size_t k = 0; k < n && count <= T; ++k) {
            if (P[k].text != F[c + k].text) {
                if (count == 0) first_k = k;
                ++count;
            }
        }
        if (count == 0) return Verdict::unchanged();
        if (count < best_count) {
            best_count = count;
            best_c = c;
            best_k = first_k;
        }
    }
    if (best_count > T) return Verdict::no_anchor();
    if (best_count >= 2) return Verdict::rewritten(best_count);

    const std::string& from = P[best_k].text;
    const std::string& to = F[best_c + best_k].text;
    for (const std::string* side : {&from, &to})
        for (char32_t c : vt::cps(*side))
            if (!(vt::is_alpha(c) || c == U'\'' || c == U'-')) return Verdict::rejected(std::string(NOT_A_WORD));
    const std::size_t from_n = chars_of(from), to_n = chars_of(to);
    if (from_n < 3 || to_n < 2) return Verdict::rejected(std::string(TOO_SHORT));
    if (from_n > 40 || to_n > 40) return Verdict::rejected(std::string(TOO_LONG));
    const std::string lf = unicode::to_lower(from), lt = unicode::to_lower(to);
    if (lf == lt && P[best_k].sentence_start) return Verdict::rejected(std::string(SENTENCE_CASE));
    if (common_words().contains(lf) || common_words().contains(lt)) return Verdict::rejected(std::string(COMMON_WORD));
    if (is_inflection(lf, lt)) return Verdict::rejected(std::string(INFLECTION));
    if (lf != lt && strsim::jaro_winkler(lf, lt) < 0.72 && strsim::levenshtein(lf, lt) > 2)
        return Verdict::rejected(std::string(DIFFERENT_WORD));
    return Verdict::learn(from, to);
}

Verdict best_verdict(std::string_view pasted, std::span<const std::string> field_texts) {
    Verdict best;
    bool first = true;
    for (const auto& text : field_texts) {
        Verdict v = analyze(pasted, text);
        if (first || v.rank() >= best.rank()) best = std::move(v);
        first = false;
    }
    return best;
}

bool declined(std::string_view from, std::string_view to) {
    std::lock_guard lock(DECLINED_MUTEX);
    for (const auto& [f, t] : DECLINED)
        if (vt::ascii_iequals(f, from) && vt::ascii_iequals(t, to)) return true;
    return false;
}

void stop(platform::process::Child& child) {
    if (child.pid <= 0) return;
    platform::process::signal(child, SIGKILL);
    platform::process::wait(child);
    child.pid = -1;
}

void watch_after_paste(framework::App& app, std::string_view pasted) {
    if (!settings::load(app.data_dir()).learning.auto_learn) {
        diag::out("[learn] skipped: auto-learn is off in settings");
        return;
    }
    const std::size_t words = tokenize(pasted).size();
    if (words < 3) {
        diag::out("[learn] skipped: only " + std::to_string(words) + " words pasted \xe2\x80\x94 too short to anchor");
        return;
    }
    if (!platform::permissions::accessibility_trusted()) {
        diag::out("[learn] skipped: Accessibility not granted");
        return;
    }
    std::filesystem::path program = app.resource_dir() / "bin" / "focus-probe";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) {
        diag::out("[learn] skipped: focus-probe helper not found");
        return;
    }
    const std::uint64_t gen = WATCH_GEN.fetch_add(1) + 1;
    lifeline::start(app, "learn-watch",
                    [program = std::move(program), text = std::string(pasted), words,
                     gen](const std::shared_ptr<lifeline::Lifeline>& line) { watch(line, program, text, words, gen); });
}

void offer(framework::App& app, std::string_view from, std::string_view to) {
    offer_with(
        [&app](const std::function<void(framework::App&)>& fn) {
            fn(app);
            return true;
        },
        from, to);
}

namespace {

void offer_with(const WithApp& with_app, std::string_view from_in, std::string_view to_in) {
    const std::string from(from_in), to(to_in);
    const std::uint64_t id = NEXT_ID.fetch_add(1);
    const auto window = TIMING().offer_window;
    diag::out("[learn] correction confirmed: '" + from + "' \xe2\x86\x92 '" + to + "' (committing in " +
              std::to_string(window.count()) + "ms unless undone)");
    {
        std::lock_guard lock(PENDING_MUTEX);
        PENDING = Pending{id, from, to, false};
    }
    OrderedJson learning = OrderedJson::object();
    learning["id"] = id;
    learning["from"] = from;
    learning["to"] = to;
    learning["window_ms"] = static_cast<std::uint64_t>(window.count());
    if (!with_app([&](framework::App& app) { app.emit("dictionary:learning", learning); })) return;
    clk::sleep_for(window);
    bool commit;
    {
        std::lock_guard lock(PENDING_MUTEX);
        commit = PENDING && PENDING->id == id && !PENDING->cancelled;
    }
    if (!commit) return;
    with_app([&](framework::App& app) {
        if (auto stored = dictionary::learn(app, from, to)) {
            diag::out("[learn] added '" + from + "' \xe2\x86\x92 '" + to + "' to the dictionary");
            OrderedJson learned = OrderedJson::object();
            learned["id"] = id;
            learned["from"] = from;
            learned["to"] = to;
            app.emit("dictionary:learned", learned);
        } else {
            diag::err("[learn] couldn't save the correction: " + stored.error());
        }
    });
    std::lock_guard lock(PENDING_MUTEX);
    if (PENDING && PENDING->id == id) PENDING.reset();
}

}  // namespace

void undo_learn(framework::App& app, std::uint64_t id) {
    std::optional<std::pair<std::string, std::string>> undone;
    {
        std::lock_guard lock(PENDING_MUTEX);
        if (PENDING && PENDING->id == id) {
            PENDING->cancelled = true;
            undone.emplace(PENDING->from, PENDING->to);
        }
    }
    if (undone) {
        diag::out("[learn] undone by user: '" + undone->first + "' \xe2\x86\x92 '" + undone->second +
                  "' (won't offer again this session)");
        std::lock_guard lock(DECLINED_MUTEX);
        DECLINED.push_back(std::move(*undone));
    }
    OrderedJson cancelled = OrderedJson::object();
    cancelled["id"] = id;
    app.emit("dictionary:learn_cancelled", cancelled);
}

void reset_for_tests() {
    {
        std::lock_guard lock(PENDING_MUTEX);
        PENDING.reset();
    }
    std::lock_guard lock(DECLINED_MUTEX);
    DECLINED.clear();
}

}  // namespace learn
