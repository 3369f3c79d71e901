#include "notes/refine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/clk.hpp"
#include "base/diag.hpp"
#include "base/json_util.hpp"
#include "base/text_util.hpp"
#include "notes/analyze.hpp"
#include "store/config.hpp"

namespace notes::refine {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view DEFAULT_API_BASE = "https://api.soniox.com";
constexpr auto REQUEST_LIMIT = 600s;
constexpr auto POLL_INTERVAL = 2s;
constexpr unsigned JOB_ATTEMPTS = 4;
constexpr int MAX_POLL_FAILURES = 20;
constexpr std::size_t MAX_TERMS = 100;
// A piece whose text holds more characters than this takes no further word.
constexpr std::size_t PIECE_CHARS = 319;
// A silence longer than this between two words starts a new piece.
constexpr std::uint64_t PIECE_GAP_MS = 1500;

struct Exchange {
    const config::HttpClient& client;
    const std::string& key;
    std::string base;

    std::expected<config::HttpResponse, config::Error> send(
        std::string method, const std::string& path, std::optional<std::string> json_body = std::nullopt,
        std::optional<config::MultipartFile> file = std::nullopt) const {
        config::HttpRequest request;
        request.method = std::move(method);
        request.url = base + path;
        request.bearer = key;
        request.json_body = std::move(json_body);
        request.multipart = std::move(file);
        request.timeout = REQUEST_LIMIT;
        return client.send(request);
    }
};

bool success(long status) { return status >= 200 && status <= 299; }

// "error_message", else "message", when it is text.
std::string reason_text(const Json& answer) {
    const char* member = nullptr;
    if (answer.is_object() && answer.contains("error_message"))
        member = "error_message";
    else if (answer.is_object() && answer.contains("message"))
        member = "message";
    if (member && answer[member].is_string()) return answer[member].get<std::string>();
    return "no reason given";
}

std::optional<std::string> text_member(const Json& answer, const char* key) {
    if (answer.is_object() && answer.contains(key) && answer[key].is_string()) return answer[key].get<std::string>();
    return std::nullopt;
}

std::optional<std::uint64_t> non_negative(const Json& token, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = token.find(key);
        if (it == token.end()) continue;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

std::size_t char_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<RawSegment> group(const Json& tokens) {
    std::vector<RawSegment> pieces;
    if (!tokens.is_array()) return pieces;
    std::optional<RawSegment> piece;
    std::uint64_t last_end = 0;
    for (const Json& token : tokens) {
        if (!token.is_object()) continue;
        auto text = text_member(token, "text");
        if (!text || text->empty() || *text == "<end>" || *text == "<fin>") continue;
        if (text_member(token, "translation_status") == "translation") continue;

        std::string speaker;
        if (auto it = token.find("speaker"); it != token.end()) {
            if (it->is_string())
                speaker = it->get<std::string>();
            else if (auto n = non_negative(token, {"speaker"}))
                speaker = std::to_string(*n);
        }
        std::string language = text_member(token, "language").value_or("");
        std::uint64_t start = non_negative(token, {"start_ms", "start_time_ms", "start"}).value_or(last_end);

        bool gap = start > last_end && start - last_end > PIECE_GAP_MS;
        if (!piece || piece->speaker != speaker || gap || char_count(piece->text) > PIECE_CHARS) {
            if (piece) push(pieces, std::move(*piece));
            piece = RawSegment{"", language, speaker, start};
        }
        last_end = non_negative(token, {"end_ms", "end_time_ms", "end"}).value_or(start);
        piece->text += *text;
        if (!language.empty()) piece->language = language;
    }
    if (piece) push(pieces, std::move(*piece));
    return pieces;
}

std::string job_body(const std::string& file_id, const std::vector<std::string>& terms) {
    Json body = Json::object();  // keys in byte order
    body["client_reference_id"] = "corvolin-refine";
    if (!terms.empty()) {
        Json list = Json::array();
        for (std::size_t i = 0; i < terms.size() && i < MAX_TERMS; ++i) list.push_back(terms[i]);
        body["context"] = Json{{"terms", std::move(list)}};
    }
    body["enable_language_identification"] = true;
    body["enable_speaker_diarization"] = true;
    body["file_id"] = file_id;
    body["model"] = "stt-async-v5";
    return json_util::to_compact(body);
}

std::expected<std::string, std::string> upload(const Exchange& ex, std::span<const std::uint8_t> recording) {
    auto head = analyze::wav_header(recording.size());
    if (!head) return std::unexpected(head.error());
    auto answer = ex.send("POST", "/v1/files", std::nullopt,
                          config::MultipartFile{"file", "meeting.wav", "audio/wav", std::move(*head), recording});
    if (!answer) return std::unexpected("upload failed: " + answer.error().text);
    auto body = json_util::parse_strict(answer->body);
    if (!body) return std::unexpected("upload returned an unreadable body: " + body.error());
    if (!success(answer->status))
        return std::unexpected("upload failed (" + config::status_text(answer->status) + "): " + reason_text(*body));
    auto id = text_member(*body, "id");
    if (!id) return std::unexpected(std::string("upload returned no file id"));
    return *id;
}

std::expected<std::string, std::string> create_job(const Exchange& ex, const std::string& file_id,
                                                   const std::vector<std::string>& terms) {
    const std::string body = job_body(file_id, terms);
    std::string last_error;
    for (unsigned attempt = 1; attempt <= JOB_ATTEMPTS; ++attempt) {
        if (attempt > 1) clk::sleep_for(std::chrono::seconds(1u << (attempt - 1)));
        auto answer = ex.send("POST", "/v1/transcriptions", body);
        if (!answer) {
            last_error = "could not reach the transcription API: " + answer.error().text;
            continue;
        }
        auto decoded = json_util::parse_strict(answer->body);
        if (!decoded) return std::unexpected("unreadable response: " + decoded.error());
        if (!success(answer->status)) {
            last_error =
                "could not start transcription (" + config::status_text(answer->status) + "): " + reason_text(*decoded);
            if (answer->status == 429 || (answer->status >= 500 && answer->status <= 599)) continue;
            return std::unexpected(last_error);
        }
        auto id = text_member(*decoded, "id");
        if (!id) return std::unexpected(std::string("the API accepted the job but returned no id"));
        return *id;
    }
    return std::unexpected(last_error);
}

std::expected<void, std::string> wait_for_job(const Exchange& ex, const std::string& job_id,
                                              std::uint64_t recording_bytes) {
    const std::uint64_t budget_s = budget_seconds(recording_bytes);
    const auto budget = std::chrono::seconds(budget_s);
    const auto started = clk::now();
    int failures = 0;
    while (clk::now() - started < budget) {
        clk::sleep_for(POLL_INTERVAL);
        auto answer = ex.send("GET", "/v1/transcriptions/" + job_id);
        if (!answer) {
            if (++failures > MAX_POLL_FAILURES)
                return std::unexpected("lost contact while transcribing: " + answer.error().text);
            continue;
        }
        failures = 0;
        auto status = json_util::parse_strict(answer->body);
        if (!status) return std::unexpected("unreadable status: " + status.error());
        auto word = text_member(*status, "status");
        if (word == "completed") return {};
        if (word == "error")
            return std::unexpected("the recogniser reported an error: " +
                                   text_member(*status, "error_message").value_or("no reason given"));
    }
    return std::unexpected("transcription did not finish within " + std::to_string(budget_s) + "s");
}

std::expected<std::vector<RawSegment>, std::string> fetch(const Exchange& ex, const std::string& job_id) {
    auto answer = ex.send("GET", "/v1/transcriptions/" + job_id + "/transcript");
    if (!answer) return std::unexpected("could not fetch the transcript: " + answer.error().text);
    auto transcript = json_util::parse_strict(answer->body);
    if (!transcript) return std::unexpected("unreadable transcript: " + transcript.error());
    if (!success(answer->status))
        return std::unexpected("could not fetch the transcript (" + config::status_text(answer->status) +
                               "): " + reason_text(*transcript));
    if (!transcript->is_object() || !transcript->contains("tokens")) return std::vector<RawSegment>{};
    return group((*transcript)["tokens"]);
}

}  // namespace

std::string api_base() {
    return config::trimmed_env("CORVOLIN_SONIOX_API_BASE").value_or(std::string(DEFAULT_API_BASE));
}

std::uint64_t budget_seconds(std::uint64_t recording_bytes) {
    return std::clamp<std::uint64_t>(recording_bytes / 32000 * 2, 180, 3600);
}

void push(std::vector<RawSegment>& list, RawSegment piece) {
    std::string_view trimmed = text_util::trim_white_space(piece.text);
    if (trimmed.empty()) return;
    piece.text = std::string(trimmed);
    list.push_back(std::move(piece));
}

void delete_(const config::HttpClient& client, const std::string& key, const std::string& path) {
    Exchange ex{client, key, api_base()};
    auto answer = ex.send("DELETE", path);
    if (!answer) diag::err("[notes] could not clean up " + path + ": " + answer.error().text);
}

std::expected<std::vector<RawSegment>, std::string> transcribe(const std::string& key,
                                                               std::span<const std::uint8_t> recording,
                                                               const std::vector<std::string>& terms,
                                                               const Progress& progress) {
    auto client = config::http_client();
    if (!client) return std::unexpected(client.error());
    Exchange ex{*client, key, api_base()};
    auto report = [&](std::string_view step) {
        if (progress) progress(step);
    };

    report("uploading");
    auto file_id = upload(ex, recording);
    if (!file_id) return std::unexpected(file_id.error());

    auto job_id = create_job(ex, *file_id, terms);
    if (!job_id) {
        delete_(*client, key, "/v1/files/" + *file_id);
        return std::unexpected(job_id.error());
    }

    std::expected<std::vector<RawSegment>, std::string> result;
    report("transcribing");
    if (auto done = wait_for_job(ex, *job_id, recording.size()); !done) {
        result = std::unexpected(done.error());
    } else {
        report("fetching");
        result = fetch(ex, *job_id);
    }
    delete_(*client, key, "/v1/transcriptions/" + *job_id);
    delete_(*client, key, "/v1/files/" + *file_id);
    return result;
}

}  // namespace notes::refine
