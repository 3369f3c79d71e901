#include "app/index.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "account/auth.hpp"
#include "base/diag.hpp"
#include "framework/app.hpp"
#include "account/identity.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "account/teams.hpp"
#include "framework/lifeline.hpp"

namespace fs = std::filesystem;

namespace {

// Writes "1" to the marker when its path is known. A failure is ignored: the
// next check asks the service again.
void write_marker(framework::App& app) {
    if (auto marker = onboarding_marker(app)) (void)store::atomic_write(*marker, "1");
}

// The marker is there as any kind of file (a dangling link counts too).
bool marker_present(framework::App& app) {
    auto marker = onboarding_marker(app);
    if (!marker) return false;
    std::error_code ec;
    auto st = fs::symlink_status(*marker, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

std::optional<fs::path> onboarding_marker(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return std::nullopt;
    return *dir / "onboarded";
}

nlohmann::json onboarding_state(framework::App& app) {
    const bool signed_in = auth::valid_token(app).has_value();
    const bool onboarded = settings::load(app.data_dir()).onboarded;
    if (!signed_in) return {{"needed", !onboarded}, {"signed_in", false}};
    if (marker_present(app)) return {{"needed", false}, {"signed_in", true}, {"source", "local"}};
    auto done = teams::fetch_onboarded(app);
    if (!done) {
        diag::err("[onboarding] server check failed (" + done.error() + ") — using local state");
        return {{"needed", !onboarded}, {"signed_in", true}, {"source", "fallback"}};
    }
    if (*done) {
        write_marker(app);
        return {{"needed", false}, {"signed_in", true}, {"source", "server"}};
    }
    // The service's "not yet" wins over the local flag: the flag may belong
    // to another account that used this machine.
    return {{"needed", true}, {"signed_in", true}, {"source", "server"}};
}

std::expected<void, std::string> complete_onboarding(framework::App& app) {
    auto saved = settings::update(app.data_dir(), [](settings::Settings& s) { s.onboarded = true; });
    if (!saved) return std::unexpected(saved.error());
    write_marker(app);
    lifeline::start(app, "onboarding-rec", [](const std::shared_ptr<lifeline::Lifeline>& line) {
        line->with([](framework::App& app) { teams::record_onboarded(app); });
    });
    return {};
}
