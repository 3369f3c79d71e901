#include "peers/batch_speech_peer.hpp"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

extern char** environ;

namespace peers {

namespace {

using Json = nlohmann::json;

std::uint32_t le32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint32_t le16(std::string_view s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

struct Part {
    std::string headers;  // raw header block
    std::string_view body;
};

// The parts of a multipart/form-data body, or an error text.
std::optional<std::vector<Part>> split_form(const std::string& content_type, std::string_view body,
                                            std::string& problem) {
    auto at = content_type.find("boundary=");
    if (content_type.rfind("multipart/form-data", 0) != 0 || at == std::string::npos) {
        problem = "content type is not multipart/form-data with a boundary: " + content_type;
        return std::nullopt;
    }
    std::string boundary = "--" + content_type.substr(at + 9);
    std::vector<Part> parts;
    std::size_t pos = body.find(boundary);
    if (pos != 0) {
        problem = "the body does not start with the boundary";
        return std::nullopt;
    }
    while (true) {
        pos += boundary.size();
        if (body.substr(pos, 2) == "--") break;
        if (body.substr(pos, 2) != "\r\n") {
            problem = "malformed boundary line";
            return std::nullopt;
        }
        pos += 2;
        auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) {
            problem = "a part without its header end";
            return std::nullopt;
        }
        auto next = body.find("\r\n" + boundary, head_end + 4);
        if (next == std::string_view::npos) {
            problem = "a part without its closing boundary";
            return std::nullopt;
        }
        parts.push_back(
            {std::string(body.substr(pos, head_end - pos)), body.substr(head_end + 4, next - head_end - 4)});
        pos = next + 2;
    }
    return parts;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<std::uint8_t> speech_pcm(const std::string& text, const std::string& voice) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "corvolin-speech-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return {};
    const fs::path dir = tmpl;
    const std::string wav = (dir / "speech.wav").string(), raw = (dir / "speech.raw").string();
    std::vector<std::uint8_t> pcm;
    if (run({"espeak-ng", "-v", voice, "-w", wav, text}) &&
        run({"sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-r", "16000", "-c", "1", raw})) {
        std::ifstream in(raw, std::ios::binary);
        pcm.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return pcm;
}

struct BatchSpeechPeer::State {
    std::string key;
    mutable std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> expected;
    std::vector<std::vector<std::uint8_t>> uploads;
    std::vector<std::string> statuses{"completed"};
    std::vector<std::string> tokens{"[]"};
    std::map<std::string, bool> files;                                // id → exists
    std::map<std::string, std::pair<std::size_t, std::size_t>> jobs;  // id → (creation index, polls)
    std::vector<std::string> job_bodies;
    std::vector<std::string> problems;
    std::size_t next_file = 1;
    std::size_t next_job = 0;

    Reply refuse(std::string problem) {
        problems.push_back(problem);
        return Reply::json(Json{{"error_message", problem}}.dump(), 400);
    }
};

BatchSpeechPeer::BatchSpeechPeer(std::string key) : state_(std::make_shared<State>()) {
    state_->key = std::move(key);
    auto st = state_;
    http_.set_gate([st](const Request& req) -> std::optional<Reply> {
        if (req.header("Authorization") == "Bearer " + st->key) return std::nullopt;
        std::lock_guard lock(st->mutex);
        st->problems.push_back("bad bearer on " + req.method + " " + req.path);
        return Reply::json(R"({"error_message":"invalid api key"})", 401);
    });
    http_.route("POST", "/v1/files", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        std::string problem;
        auto parts = split_form(req.header("Content-Type"), req.body, problem);
        if (!parts) return st->refuse(problem);
        if (parts->size() != 1) return st->refuse("expected one part, got " + std::to_string(parts->size()));
        const Part& part = parts->front();
        std::string head = lower(part.headers);
        if (head.find("content-disposition: form-data; name=\"file\"; filename=\"meeting.wav\"") == std::string::npos)
            return st->refuse("bad part disposition: " + part.headers);
        if (head.find("content-type: audio/wav") == std::string::npos)
            return st->refuse("bad part content type: " + part.headers);
        std::string_view wav = part.body;
        if (wav.size() < 44) return st->refuse("the file is shorter than a WAV header");
        const std::size_t n = wav.size() - 44;
        bool header_ok = wav.substr(0, 4) == "RIFF" && le32(wav, 4) == n + 36 && wav.substr(8, 8) == "WAVEfmt " &&
                         le32(wav, 16) == 16 && le16(wav, 20) == 1 && le16(wav, 22) == 1 && le32(wav, 24) == 16000 &&
                         le32(wav, 28) == 32000 && le16(wav, 32) == 2 && le16(wav, 34) == 16 &&
                         wav.substr(36, 4) == "data" && le32(wav, 40) == n;
        if (!header_ok) return st->refuse("bad WAV header");
        std::vector<std::uint8_t> audio(wav.begin() + 44, wav.end());
        std::size_t index = st->uploads.size();
        if (index < st->expected.size() && st->expected[index] != audio)
            return st->refuse("upload " + std::to_string(index) + " differs from the recording");
        st->uploads.push_back(std::move(audio));
        std::string id = "file-" + std::to_string(st->next_file++);
        st->files[id] = true;
        return Reply::json(Json{{"id", id}, {"filename", "meeting.wav"}}.dump(), 201);
    });
    http_.route("POST", "/v1/transcriptions", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("file_id") || !body["file_id"].is_string())
            return st->refuse("a job without a file id");
        st->job_bodies.push_back(body.dump());
        if (!st->files.count(body["file_id"].get<std::string>())) return st->refuse("a job for an unknown file");
        std::string id = "job-" + std::to_string(st->next_job);
        st->jobs[id] = {st->next_job++, 0};
        return Reply::json(Json{{"id", id}, {"status", "queued"}}.dump(), 201);
    });
    http_.route("GET", "/v1/transcriptions/{id}", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        auto it = st->jobs.find(req.params.at("id"));
        if (it == st->jobs.end()) return Reply::json(R"({"error_message":"no such job"})", 404);
        std::size_t i = std::min(it->second.second++, st->statuses.size() - 1);
        Json answer{{"id", it->first}, {"status", st->statuses[i]}};
        if (st->statuses[i] == "error") answer["error_message"] = "audio could not be decoded";
        return Reply::json(answer.dump());
    });
    http_.route("GET", "/v1/transcriptions/{id}/transcript", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        auto it = st->jobs.find(req.params.at("id"));
        if (it == st->jobs.end()) return Reply::json(R"({"error_message":"no such job"})", 404);
        std::size_t i = std::min(it->second.first, st->tokens.size() - 1);
        return Reply::json(R"({"id":")" + it->first + R"(","tokens":)" + st->tokens[i] + "}");
    });
    http_.route("DELETE", "/v1/transcriptions/{id}", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        if (!st->jobs.erase(req.params.at("id"))) return Reply::status_only(404);
        return Reply::status_only(204, "");
    });
    http_.route("DELETE", "/v1/files/{id}", [st](const Request& req) {
        std::lock_guard lock(st->mutex);
        if (!st->files.erase(req.params.at("id"))) return Reply::status_only(404);
        return Reply::status_only(204, "");
    });
}

BatchSpeechPeer::~BatchSpeechPeer() { http_.stop(); }

std::string BatchSpeechPeer::base_url() const { return http_.base_url(); }
HttpPeer& BatchSpeechPeer::http() { return http_; }

void BatchSpeechPeer::expect_recordings(std::vector<std::vector<std::uint8_t>> recordings) {
    std::lock_guard lock(state_->mutex);
    state_->expected = std::move(recordings);
}
void BatchSpeechPeer::set_statuses(std::vector<std::string> statuses) {
    std::lock_guard lock(state_->mutex);
    if (!statuses.empty()) state_->statuses = std::move(statuses);
}
void BatchSpeechPeer::set_tokens(std::vector<std::string> tokens_per_job) {
    std::lock_guard lock(state_->mutex);
    if (!tokens_per_job.empty()) state_->tokens = std::move(tokens_per_job);
}

std::vector<std::string> BatchSpeechPeer::files() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, _] : state_->files) out.push_back(id);
    return out;
}
std::vector<std::string> BatchSpeechPeer::jobs() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, _] : state_->jobs) out.push_back(id);
    return out;
}
std::vector<std::string> BatchSpeechPeer::problems() const {
    std::lock_guard lock(state_->mutex);
    return state_->problems;
}
std::vector<std::vector<std::uint8_t>> BatchSpeechPeer::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}
std::vector<std::string> BatchSpeechPeer::job_bodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->job_bodies;
}

}  // namespace peers
