#include "os/codesign.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/diag.hpp"
#include "base/text_util.hpp"
#include "platform/process.hpp"

namespace codesign {

Cell STABILITY;

namespace {

template <typename F>
void each_line(std::string_view text, F&& fn) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (fn(line)) return;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    each_line(text, [&](std::string_view line) {
        line = text_util::trim_white_space(line);
        if (!line.starts_with(key)) return false;
        found = std::string(text_util::trim_white_space(line.substr(key.size())));
        return true;
    });
    return found;
}

Stability classify(std::string_view report) {
    if (report.find("code object is not signed at all") != std::string_view::npos)
        return Unstable{"this build is not code-signed"};
    bool adhoc = parse(report, "Signature=") == "adhoc";
    each_line(report, [&](std::string_view line) {
        if (line.find("flags=") != std::string_view::npos && line.find("adhoc") != std::string_view::npos) adhoc = true;
        return adhoc;
    });
    auto team = parse(report, "TeamIdentifier=");
    if (team && (team->empty() || *team == "not set")) team.reset();
    std::string identifier = parse(report, "Identifier=").value_or("");
    if (adhoc)
        return Unstable{
            "this build is ad-hoc signed (no Apple identity), so macOS treats every rebuild as a different app"};
    if (!team) return Unstable{"this build has no Team ID in its signature"};
    return Stable{std::move(identifier), std::move(*team)};
}

Stability probe(const std::string& tool) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return Unstable{"couldn't locate the running executable (" + diag::os_error(errno) + ")"};
    const std::string exe(buf, static_cast<std::size_t>(n));

    auto ran = platform::process::run({tool, "-dv", "--verbose=2", exe});
    if (!ran) {
        // The process layer names the program before the system's reason.
        std::string reason = ran.error();
        const std::string prefix = "failed to start " + tool + ": ";
        if (reason.starts_with(prefix)) reason = reason.substr(prefix.size());
        return Unstable{"couldn't run codesign (" + reason + ")"};
    }
    return classify(text_util::lossy_utf8(ran->err) + text_util::lossy_utf8(ran->out));
}

std::string describe(const Stability& verdict) {
    if (const auto* s = std::get_if<Stable>(&verdict)) return "signed: " + s->identifier + " (team " + s->team + ")";
    return "unsigned: " + std::get<Unstable>(verdict).reason;
}

const Stability& Cell::get() {
    std::call_once(once_, [this] { value_ = probe(tool_); });
    return *value_;
}

}  // namespace codesign
