#include "account/usage.hpp"
#include "base/text_util.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

#include "account/auth.hpp"
#include "store/config.hpp"
#include "account/identity.hpp"
#include "base/json_util.hpp"
#include "store/store.hpp"
#include "framework/lifeline.hpp"

namespace usage {
namespace {

using Json = nlohmann::json;

// Serialises the read-add-write of the counters.
std::mutex COUNT_LOCK;


// The counter under `key` when it is a non-negative integer, else 0.
std::uint64_t counter(const Json& v, const char* key) {
    if (!v.is_object()) return 0;
    auto it = v.find(key);
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

Json zeros() { return Json{{"dictations", 0}, {"seconds", 0}, {"words", 0}}; }

}  // namespace

std::optional<std::filesystem::path> usage_path(framework::App& app) {
    auto dir = identity::profile_dir(app);
    if (!dir) return std::nullopt;
    return *dir / "usage.json";
}

std::uint64_t count_words(std::string_view text) {
    std::uint64_t words = 0;
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, len] = text_util::decode_utf8_lenient(text.substr(i));
        if (text_util::is_white_space(cp)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
        i += len;
    }
    return words;
}

Json read(framework::App& app) {
    auto path = usage_path(app);
    if (!path) return zeros();
    store::FileRead f = store::read_file(*path);
    if (f.kind != store::FileRead::Kind::ok) return zeros();
    auto doc = json_util::parse_strict(f.bytes);
    if (!doc) return zeros();
    return std::move(*doc);
}

void bump(framework::App& app, std::uint64_t words, std::uint64_t seconds) {
    {
        std::lock_guard lock(COUNT_LOCK);
        Json old = read(app);
        nlohmann::ordered_json next = nlohmann::ordered_json::object();
        next["dictations"] = counter(old, "dictations") + 1;
        next["seconds"] = counter(old, "seconds") + seconds;
        next["words"] = counter(old, "words") + words;
        if (auto path = usage_path(app)) (void)store::atomic_write(*path, json_util::to_compact(next));
    }
    lifeline::start(app, "usage-report",
                    [](const std::shared_ptr<lifeline::Lifeline>& line) { line->with(background_report); });
}

void report(framework::App& app) {
    auto token = auth::valid_token(app);
    if (!token) return;
    std::string org(text_util::trim_white_space(identity::current_org(app)));
    if (org.empty()) return;
    Json counts = read(app);
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["dictations"] = counter(counts, "dictations");
    body["orgId"] = org;
    body["seconds"] = counter(counts, "seconds");
    body["words"] = counter(counts, "words");
    auto client = config::http_client();
    if (!client) return;
    config::HttpRequest request;
    request.method = "POST";
    request.url = config::sync_base() + "/usage";
    request.bearer = std::move(*token);
    request.json_body = body.dump();
    (void)client->send(request);
}

void background_report(framework::App& app) { report(app); }

}  // namespace usage
