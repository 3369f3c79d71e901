// The language-model service (generateContent) as a loopback test peer. It
// routes by model name, checks the "key" query parameter and the shape of
// the body (contents with one text part, a JSON response schema), and
// answers each model's scripted answers in order: a text with a finish
// reason, an error status with its message, a raw body, a delay or a
// dropped connection. A failed check is answered 400 and kept in problems().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"

namespace peers {

struct LlmAnswer {
    int status = 200;
    // 2xx: the candidate's text; otherwise the error's message.
    std::string text;
    // Left out of the answer when empty.
    std::string finish_reason = "STOP";
    // Sent as the body in place of the built one when set.
    std::optional<std::string> raw_body;
    std::chrono::milliseconds delay{0};
    bool drop = false;

    static LlmAnswer ok(std::string text) {
        LlmAnswer a;
        a.text = std::move(text);
        return a;
    }
    static LlmAnswer error(int status, std::string message) {
        LlmAnswer a;
        a.status = status;
        a.text = std::move(message);
        return a;
    }
};

class LlmPeer {
public:
    explicit LlmPeer(std::string key);
    ~LlmPeer();
    LlmPeer(const LlmPeer&) = delete;
    LlmPeer& operator=(const LlmPeer&) = delete;

    std::string base_url() const;
    HttpPeer& http();

    // Answers handed out in order to `model`'s requests; once they are used
    // up the model answers `fallback` (by default an empty 404).
    void script(const std::string& model, std::vector<LlmAnswer> answers);
    void set_fallback(const std::string& model, LlmAnswer fallback);
    // Runs inside the handler before `model`'s answer is given.
    void on_request(const std::string& model, std::function<void()> hook);

    // The bodies sent to `model`, in order (JSON texts).
    std::vector<std::string> bodies(const std::string& model) const;
    std::vector<std::string> problems() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    HttpPeer http_;
};

}  // namespace peers
