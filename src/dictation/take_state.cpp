// The take state: generations, the captured context, the prefetch, and the
// recognition bias terms of a take.
#include <chrono>
#include <unordered_set>

#include "base/clk.hpp"
#include "store/metrics.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "dictation/dictation_state.hpp"
#include "framework/app.hpp"
#include "framework/lifeline.hpp"
#include "vocab/profiles.hpp"

namespace {

// The holder of type T, or null when it was never put under management.
template <class T>
std::shared_ptr<T> holder(framework::App& app) {
    return app.try_state<T>();
}

}  // namespace

std::uint64_t begin_dictation_context(framework::App& app) {
    const std::uint64_t gen = DICTATION_GEN.fetch_add(1) + 1;
    if (auto ctx = holder<DictationContext>(app)) {
        std::lock_guard lock(ctx->mutex);
        ctx->captured = Captured{};
        ctx->captured.gen = gen;
    }
    return gen;
}

bool publish_context(framework::App& app, std::uint64_t gen, context::AppContext app_context,
                     workspace::WorkspaceHints hints, std::optional<caret::Caret> caret) {
    if (gen != DICTATION_GEN.load()) return false;
    auto ctx = holder<DictationContext>(app);
    if (!ctx) return false;
    std::lock_guard lock(ctx->mutex);
    ctx->captured = Captured{std::move(app_context), std::move(hints), std::move(caret), gen};
    return true;
}

void install_capture_hooks() {
    context::PUBLISH_CAPTURE.set(
        [](framework::App& app, std::uint64_t gen, const context::AppContext& a, const workspace::WorkspaceHints& h,
           const std::optional<caret::Caret>& c) { return publish_context(app, gen, a, h, c); });
    context::RESOLVE_PROFILE.set([](const context::AppContext& a) { return std::string(profiles::resolve(a).id); });
}

void start_prefetch(framework::App& app, std::uint64_t gen) {
    lifeline::start(app, "prefetch", [gen](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([gen](framework::App& app) {
            metrics::THREAD_GEN = gen;
            const auto started = clk::now();
            Prepared p;
            p.settings = settings::load(app.data_dir());
            p.dictionary = dictionary::load(app);
            p.snippets = snippets::load(app);
            p.gen = gen;
            const auto ms = clk::ms_since(started);
            if (DICTATION_GEN.load() != gen) return;
            auto holder_ = holder<PreparedDictation>(app);
            if (!holder_) return;
            {
                std::lock_guard lock(holder_->mutex);
                holder_->prepared = std::move(p);
            }
            metrics::record([ms](metrics::Dictation& d) { d.prefetch_ms = static_cast<std::uint64_t>(ms); });
        });
    });
}

Captured captured_snapshot(framework::App& app) {
    auto ctx = holder<DictationContext>(app);
    if (!ctx) return {};
    std::lock_guard lock(ctx->mutex);
    return ctx->captured;
}

context::AppContext captured_context(framework::App& app) { return captured_snapshot(app).app; }

std::optional<caret::Caret> captured_caret(framework::App& app) { return captured_snapshot(app).caret; }

std::optional<Prepared> take_prepared(framework::App& app, std::uint64_t gen) {
    auto h = holder<PreparedDictation>(app);
    if (!h) return std::nullopt;
    std::lock_guard lock(h->mutex);
    if (!h->prepared || h->prepared->gen != gen) return std::nullopt;
    std::optional<Prepared> out = std::move(h->prepared);
    h->prepared.reset();
    return out;
}

std::vector<std::string> build_vocabulary(const std::vector<dictionary::DictEntry>& dictionary,
                                          const Captured& captured) {
    std::unordered_set<std::string> seen;
    // Appends the trimmed term when it has at least 3 bytes and was not seen
    // yet, ignoring case.
    auto take = [](std::string_view term, std::unordered_set<std::string>& seen, std::vector<std::string>& out) {
        term = text_util::trim_white_space(term);
        if (term.size() < 3) return;
        if (!seen.insert(unicode::to_lower(term)).second) return;
        out.emplace_back(term);
    };

    std::vector<std::string> terms;
    const auto ranked = dictionary::ranked(dictionary);
    for (const auto* list : {&ranked.favorites, &ranked.others})
        for (const dictionary::DictEntry* row : *list) {
            const bool use_replacement = row->replacement && !text_util::trim_white_space(*row->replacement).empty() &&
                                         !text_util::trim_white_space(row->word).empty();
            take(use_replacement ? std::string_view(*row->replacement) : std::string_view(row->word), seen, terms);
        }

    std::vector<std::string> context;
    auto context_seen = seen;
    for (const auto& s : captured.hints.symbols) take(s, context_seen, context);
    for (const auto& f : captured.hints.files) take(f, context_seen, context);
    if (captured.caret)
        for (const auto& w : screen_proper_nouns(captured.caret->before, captured.caret->after))
            take(w, context_seen, context);
    if (context.size() > 60) context.resize(60);
    terms.insert(terms.end(), std::make_move_iterator(context.begin()), std::make_move_iterator(context.end()));
    return terms;
}

std::vector<std::string> screen_proper_nouns(std::string_view first_text, std::string_view second_text) {
    std::vector<std::string> out;
    for (std::string_view text : {first_text, second_text}) {
        const std::u32string cps = unicode::code_points(text);
        bool sentence_start = true;
        std::size_t i = 0;
        while (i < cps.size()) {
            while (i < cps.size() && unicode::is_white_space(cps[i])) ++i;
            if (i >= cps.size()) break;
            std::size_t j = i;
            while (j < cps.size() && !unicode::is_white_space(cps[j])) ++j;
            // The piece is [i, j); trim what is neither alphanumeric, "_" nor "-".
            auto keep = [](char32_t c) { return c == U'_' || c == U'-' || unicode::is_alphanumeric(c); };
            std::size_t a = i, b = j;
            while (a < b && !keep(cps[a])) ++a;
            while (b > a && !keep(cps[b - 1])) --b;
            if (!sentence_start && b - a >= 3 && unicode::is_uppercase(cps[a])) {
                std::string word;
                for (std::size_t k = a; k < b; ++k) text_util::put_utf8(word, cps[k]);
                out.push_back(std::move(word));
            }
            const char32_t last = cps[j - 1];
            sentence_start = last == U'.' || last == U'!' || last == U'?' || last == U'\n';
            i = j;
        }
    }
    return out;
}
