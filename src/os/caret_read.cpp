// Reading the caret through the caret-probe program, and the paste check.
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "store/metrics.hpp"
#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "base/unicode.hpp"
#include "store/generation.hpp"
#include "framework/app.hpp"
#include "os/caret.hpp"
#include "platform/process.hpp"

#include <nlohmann/json.hpp>

namespace caret {

namespace {

constexpr auto DEADLINE = std::chrono::milliseconds(400);
constexpr auto SETTLE = std::chrono::milliseconds(250);
constexpr std::size_t TAIL_WORDS = 6;
constexpr std::size_t MIN_TAIL_CHARS = 8;

std::size_t scalars(std::string_view s) { return unicode::code_points(s).size(); }

// The words of `text` split at Unicode white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto d = text_util::decode_utf8_lenient(text.substr(i));
        if (unicode::is_white_space(d.cp)) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out.push_back(' ');
        out += parts[i];
    }
    return out;
}

// Folded, not lower-cased: lower-casing a capital sigma depends on what
// follows it, which differs between the delivered tail and the field.
std::string normalised(std::string_view text) { return unicode::fold_case(join(words(text), 0)); }

// The system's reason in "failed to start PROGRAM: REASON".
std::string start_reason(const std::string& error, const std::string& program) {
    const std::string prefix = "failed to start " + program + ": ";
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

std::expected<Response, std::string> parse_response(std::string_view text) {
    auto value = json_util::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return json_util::read([&] {
        json_util::ObjectReader r(*value, "struct Response");
        Response out;
        out.ok = r.req_bool("ok");
        out.reason = r.str("reason").value_or("");
        out.role = r.str("role").value_or("");
        out.before = r.str("before").value_or("");
        out.selected = r.str("selected").value_or("");
        out.after = r.str("after").value_or("");
        out.truncated = r.boolean("truncated").value_or(false);
        return out;
    });
}

std::optional<Caret> read(const framework::App& app) {
    std::error_code ec;
    const std::filesystem::path program = app.resource_dir() / "bin" / "caret-probe";
    if (!std::filesystem::is_regular_file(program, ec)) return std::nullopt;

    const auto started = clk::now();
    // The reply is drained while the program runs, so a reply larger than a
    // pipe holds still arrives within the deadline.
    auto ran = platform::process::run({program.string()}, platform::process::Options::within(DEADLINE));
    if (!ran) {
        diag::err("[caret] spawn failed: " + start_reason(ran.error(), program.string()));
        return std::nullopt;
    }
    if (ran->timed_out) {
        diag::out("[caret] helper timed out after " + std::to_string(DEADLINE.count()) + "ms \u2014 no caret context");
        return std::nullopt;
    }
    const auto ms = clk::ms_since(started);
    const std::string& out = ran->out;
    for (std::size_t i = 0; i < out.size();) {
        auto d = text_util::decode_utf8_strict(std::string_view(out).substr(i));
        if (!d) return std::nullopt;  // not UTF-8: silently no caret
        i += d->len;
    }
    auto reply = parse_response(text_util::trim_white_space(out));
    if (!reply) {
        diag::err("[caret] unparseable helper output: " + reply.error());
        return std::nullopt;
    }
    if (!reply->ok) {
        diag::out("[caret] no context (" + reply->reason + ") in " + std::to_string(ms) + "ms");
        return std::nullopt;
    }
    Caret c{reply->role, reply->before, reply->selected, reply->after, reply->truncated};
    diag::out("[caret] read in " + std::to_string(ms) + "ms: role=" + c.role +
              " before=" + std::to_string(scalars(c.before)) + "ch selected=" + std::to_string(scalars(c.selected)) +
              "ch after=" + std::to_string(scalars(c.after)) + "ch");
    return c;
}

std::string_view name(Verification v) {
    switch (v) {
        case Verification::Verified: return "Verified";
        case Verification::NotFound: return "NotFound";
        case Verification::Skipped: return "Skipped";
    }
    return "Skipped";
}

std::string tail_words(std::string_view text) {
    const auto all = words(text);
    return join(all, all.size() > TAIL_WORDS ? all.size() - TAIL_WORDS : 0);
}

Verification judge(std::string_view delivered, const std::optional<Caret>& field) {
    const std::string tail = tail_words(delivered);
    if (scalars(tail) < MIN_TAIL_CHARS) return Verification::Skipped;
    if (!field) return Verification::Skipped;
    const std::string whole = field->before + field->selected + field->after;
    if (text_util::trim_white_space(whole).empty() || words(whole).empty()) return Verification::Skipped;
    return normalised(whole).find(normalised(tail)) != std::string::npos ? Verification::Verified
                                                                         : Verification::NotFound;
}

void verify_paste(const framework::App& app, std::string text) {
    Verification verdict = Verification::Skipped;
    if (scalars(tail_words(text)) >= MIN_TAIL_CHARS) {
        clk::sleep_for(SETTLE);
        verdict = judge(text, read(app));
    }
    diag::out("[paste] verification: " + std::string(name(verdict)));
    // The verdict goes to whichever take is current now.
    metrics::THREAD_GEN = DICTATION_GEN.load();
    metrics::record([&](metrics::Dictation& d) { d.paste_verified = std::string(name(verdict)); });
}

}  // namespace caret
