// corvolin_test_peer: the account service and the streaming speech service
// as one standalone program on 127.0.0.1, for tests and benchmarks that drive
// the real program from outside. Every answer is immediate: the transcript
// (upload and stream alike), the polished text, and the rewrite of command
// mode (a polish call whose text carries the marker, "SELECTED TEXT" unless
// told otherwise).
//
//   corvolin_test_peer [--config FILE.json] [--transcript T] [--polish P]
//                      [--rewrite R] [--rewrite-marker M] [--token BEARER]
//                      [--log FILE] [--sign-in-token T [--sign-in-user JSON]] [--new-user]
//                      [--updates DIR [--updates-tls HOST --cert-out FILE]]
//
// The JSON config holds the same keys ("transcript", "polish", "rewrite",
// "rewrite_marker", "token", "log", "sign_in_token", "sign_in_user"); options
// given after it win. Its "polish_by_prompt" ({kind: [answers]}, kinds as
// AccountService::prompt_kind names them) answers each kind of polish call
// from its own sequence, the last answer repeated, the others "polish". Its
// "transcripts" (a list) answer the first uploads in order, then "transcript"
// does; its "connectors" (a catalog patch) answers the connector catalog's
// refresh, so a test routes a connector to a server of its own. With a
// sign-in token the sign-in page completes every sign-in at once: it sends
// the browser back to the program with that token and the user record (JSON
// text) when one is given. When ready it prints one JSON line on standard output:
//   {"ready":true,"base":"http://127.0.0.1:P","ws":"ws://127.0.0.1:Q/..."}
// (with "login", the sign-in page's address, after "base")
// then one JSON line per request it receives (to the log file instead when
// one is named): {"event":"request","method","path","t_us"} and, for
// /v1/polish, "system" and "text"; {"event":"ws","commit":bool,"t_us"} for
// the streaming session's control messages (audio chunks are not logged).
// "t_us" is CLOCK_MONOTONIC in microseconds. It ends cleanly on SIGTERM,
// SIGINT or when its standard input closes.
//
// With --updates it also serves the files of DIR as a release server
// ("/NAME" is DIR/NAME, read at each request, so a test may write the
// manifest after the peer is up): plain http, or https with a certificate for
// HOST made now and written as PEM to FILE (to be trusted through
// SSL_CERT_FILE). The ready line then has "updates": its base address.
//
// For a meeting recording the config may also start the meeting services:
// "rt_phrases" (a list) the real-time transcription service in its bursts
// mode, each burst of speech heard answered with the next phrase (ready line
// "rt"); "soniox_key" with "soniox_tokens" (one token list per job, the last
// serving later jobs; "soniox_statuses" the status words each job's polls
// answer) the batch speech service ("soniox"); "gemini_key" with
// "gemini_answers" ({model: [answer texts]}) the language-model service
// ("gemini").
#include <atomic>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/account_service.hpp"
#include "peers/batch_speech_peer.hpp"
#include "peers/llm_peer.hpp"
#include "peers/rt_speech_peer.hpp"
#include "peers/speech_peer.hpp"
#include "peers/update_peer.hpp"

namespace {

struct Options {
    std::string transcript = "hello world, this is a test";
    std::string polish = "Hello world, this is a test.";
    std::string rewrite = "Rewritten by the peer.";
    std::string rewrite_marker = "SELECTED TEXT";
    std::string token;          // empty: any caller is answered
    std::string log;            // empty: standard output
    std::string sign_in_token;  // empty: the sign-in page never completes
    std::string sign_in_user;   // JSON text of the user record; empty: none
    bool new_user = false;      // onboarding not yet completed, until the program records it
    std::string updates_dir;
    std::string updates_tls_host;  // empty: plain http
    std::string cert_out;
    std::map<std::string, std::vector<std::string>> polish_by_prompt;
    std::vector<std::string> transcripts;
    std::string connectors_patch;         // JSON text; empty: the default empty patch
    std::vector<std::string> rt_phrases;  // empty: no real-time service
    std::string soniox_key;               // empty: no batch speech service
    std::vector<std::string> soniox_tokens;
    std::vector<std::string> soniox_statuses;
    std::string gemini_key;  // empty: no language-model service
    std::map<std::string, std::vector<std::string>> gemini_answers;
};

std::uint64_t monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

class Log {
public:
    explicit Log(const std::string& path) {
        if (!path.empty()) {
            file_.open(path, std::ios::app);
            if (!file_) throw std::runtime_error("cannot open the log file " + path);
        }
    }
    void line(const nlohmann::ordered_json& j) {
        std::string text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mutex_);
        if (file_.is_open()) {
            file_ << text;
            file_.flush();
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    }

private:
    std::mutex mutex_;
    std::ofstream file_;
};

void apply_config(Options& o, const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the config " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str());
    if (!j.is_object()) throw std::runtime_error("the config is not a JSON object");
    auto take = [&](const char* key, std::string& field) {
        if (j.contains(key)) field = j.at(key).get<std::string>();
    };
    take("transcript", o.transcript);
    take("polish", o.polish);
    take("rewrite", o.rewrite);
    take("rewrite_marker", o.rewrite_marker);
    take("token", o.token);
    take("log", o.log);
    take("sign_in_token", o.sign_in_token);
    take("sign_in_user", o.sign_in_user);
    if (j.contains("polish_by_prompt"))
        o.polish_by_prompt = j.at("polish_by_prompt").get<std::map<std::string, std::vector<std::string>>>();
    if (j.contains("transcripts")) o.transcripts = j.at("transcripts").get<std::vector<std::string>>();
    if (j.contains("connectors")) o.connectors_patch = j.at("connectors").dump();
    if (j.contains("rt_phrases")) o.rt_phrases = j.at("rt_phrases").get<std::vector<std::string>>();
    take("soniox_key", o.soniox_key);
    if (j.contains("soniox_tokens"))
        for (const auto& list : j.at("soniox_tokens")) o.soniox_tokens.push_back(list.dump());
    if (j.contains("soniox_statuses")) o.soniox_statuses = j.at("soniox_statuses").get<std::vector<std::string>>();
    take("gemini_key", o.gemini_key);
    if (j.contains("gemini_answers"))
        o.gemini_answers = j.at("gemini_answers").get<std::map<std::string, std::vector<std::string>>>();
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--config")
            apply_config(o, value());
        else if (a == "--transcript")
            o.transcript = value();
        else if (a == "--polish")
            o.polish = value();
        else if (a == "--rewrite")
            o.rewrite = value();
        else if (a == "--rewrite-marker")
            o.rewrite_marker = value();
        else if (a == "--token")
            o.token = value();
        else if (a == "--log")
            o.log = value();
        else if (a == "--updates")
            o.updates_dir = value();
        else if (a == "--updates-tls")
            o.updates_tls_host = value();
        else if (a == "--cert-out")
            o.cert_out = value();
        else if (a == "--sign-in-token")
            o.sign_in_token = value();
        else if (a == "--sign-in-user")
            o.sign_in_user = value();
        else if (a == "--new-user")
            o.new_user = true;
        else
            throw std::runtime_error("unknown option " + a);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    try {
        opt = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvolin_test_peer: %s\n", e.what());
        return 2;
    }

    // Every thread started from here on inherits the blocked set, so the
    // signals reach only the sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        Log log(opt.log);
        peers::AccountService account;
        peers::SpeechPeer speech;

        account.http().set_gate([&log, token = opt.token](const peers::Request& req) -> std::optional<peers::Reply> {
            nlohmann::ordered_json line{
                {"event", "request"}, {"method", req.method}, {"path", req.path}, {"t_us", monotonic_us()}};
            if (req.path == peers::AccountService::POLISH) {
                auto body = nlohmann::json::parse(req.body, nullptr, false);
                if (body.is_object()) {
                    line["system"] = body.value("system", "");
                    line["text"] = body.value("text", "");
                }
            }
            log.line(line);
            if (token.empty() || req.path == peers::AccountService::HEALTH) return std::nullopt;
            if (req.header("Authorization") == "Bearer " + token) return std::nullopt;
            return peers::Reply::json(R"({"error":"unauthorized"})", 401);
        });
        account.accept_encodings({"opus", "wav"});
        // A user who finished onboarding: the program opens no onboarding
        // window. A new user has not, until the program records it.
        auto onboarded = std::make_shared<std::atomic<bool>>(!opt.new_user);
        account.answer("GET", peers::AccountService::ONBOARDING, [onboarded](const peers::Request&) {
            return peers::Reply::json(*onboarded ? R"({"completed":true})" : R"({"completed":false})");
        });
        account.answer("POST", peers::AccountService::ONBOARDING, [onboarded](const peers::Request&) {
            *onboarded = true;
            return peers::Reply::json(R"({"ok":true})");
        });
        account.answer(
            "POST", peers::AccountService::STT,
            peers::Reply::json(
                nlohmann::json{{"text", opt.transcript}, {"detected_lang", "en"}, {"model", "test-stt"}}.dump()));
        if (!opt.transcripts.empty()) {
            std::vector<peers::Reply> replies;
            for (const auto& t : opt.transcripts)
                replies.push_back(peers::Reply::json(
                    nlohmann::json{{"text", t}, {"detected_lang", "en"}, {"model", "test-stt"}}.dump()));
            account.script("POST", peers::AccountService::STT, std::move(replies));
        }
        if (!opt.connectors_patch.empty())
            account.answer("POST", peers::AccountService::CONNECTORS, peers::Reply::json(opt.connectors_patch));
        account.answer("POST", peers::AccountService::POLISH, [opt](const peers::Request& req) {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            std::string text = body.is_object() ? body.value("text", "") : "";
            bool rewrite = !opt.rewrite_marker.empty() && text.find(opt.rewrite_marker) != std::string::npos;
            return peers::Reply::json(
                nlohmann::json{{"polished", rewrite ? opt.rewrite : opt.polish}, {"model", "test-llm"}}.dump());
        });
        if (!opt.polish_by_prompt.empty()) {
            if (!opt.polish_by_prompt.contains("profile")) account.polish_by_prompt("profile", {opt.polish});
            for (const auto& [kind, answers] : opt.polish_by_prompt) account.polish_by_prompt(kind, answers);
        }
        if (!opt.sign_in_token.empty()) {
            peers::AccountService::SignIn sign_in{.token = opt.sign_in_token};
            if (!opt.sign_in_user.empty()) sign_in.user = opt.sign_in_user;
            account.sign_in_as(std::move(sign_in));
        }
        const std::string ws = speech.url("/v1/speech-to-text/realtime", "127.0.0.1");
        account.issue_stream_token("stream-token", "test-model", ws);

        speech.on_message([&log](const std::string& text, std::size_t) {
            auto j = nlohmann::json::parse(text, nullptr, false);
            bool commit = j.is_object() && j.value("commit", false);
            bool empty_audio = j.is_object() && j.value("audio_base_64", std::string("x")).empty();
            if (commit || empty_audio)
                log.line(nlohmann::ordered_json{{"event", "ws"}, {"commit", commit}, {"t_us", monotonic_us()}});
            return std::vector<peers::WsMessage>{};
        });
        speech.on_commit({peers::WsMessage::text(
            nlohmann::json{{"message_type", "committed_transcript"}, {"text", opt.transcript}}.dump())});

        nlohmann::ordered_json ready{{"ready", true},
                                     {"base", account.base_url()},
                                     {"login", account.login_url()},
                                     {"ws", ws},
                                     {"pid", ::getpid()}};
        std::optional<peers::UpdatePeer> updates;
        if (!opt.updates_dir.empty()) {
            const bool tls = !opt.updates_tls_host.empty();
            updates.emplace(tls ? peers::UpdatePeer::Mode::tls : peers::UpdatePeer::Mode::plain,
                            tls ? opt.updates_tls_host : std::string("localhost"));
            updates->serve_directory(opt.updates_dir);
            if (tls) {
                std::ofstream cert(opt.cert_out);
                cert << updates->cert_pem();
                if (!cert) throw std::runtime_error("cannot write the certificate to " + opt.cert_out);
            }
            ready["updates"] = updates->url("", tls ? opt.updates_tls_host : std::string("localhost"));
        }
        std::optional<peers::RtSpeechPeer> rt;
        if (!opt.rt_phrases.empty()) {
            rt.emplace();
            rt->bursts(opt.rt_phrases);
            ready["rt"] = rt->base();
        }
        std::optional<peers::BatchSpeechPeer> batch;
        if (!opt.soniox_key.empty()) {
            batch.emplace(opt.soniox_key);
            if (!opt.soniox_tokens.empty()) batch->set_tokens(opt.soniox_tokens);
            if (!opt.soniox_statuses.empty()) batch->set_statuses(opt.soniox_statuses);
            ready["soniox"] = batch->base_url();
        }
        std::optional<peers::LlmPeer> llm;
        if (!opt.gemini_key.empty()) {
            llm.emplace(opt.gemini_key);
            for (const auto& [model, texts] : opt.gemini_answers) {
                std::vector<peers::LlmAnswer> answers;
                for (const auto& t : texts) answers.push_back(peers::LlmAnswer::ok(t));
                // The last answer serves every later request.
                if (!answers.empty()) llm->set_fallback(model, answers.back());
                llm->script(model, std::move(answers));
            }
            ready["gemini"] = llm->base_url();
        }
        std::string line = ready.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);

        // Standard input closing ends the peer too (its parent went away).
        std::thread([] {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {}
            ::kill(::getpid(), SIGTERM);
        }).detach();

        int sig = 0;
        sigwait(&stop_signals, &sig);
        speech.stop();
        account.http().stop();
        if (updates) updates->stop();
        if (rt) rt->stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvolin_test_peer: %s\n", e.what());
        return 1;
    }
    // The stdin reader may still be blocked in read(): leave without
    // running static destructors under it.
    std::fflush(stdout);
    ::_exit(0);
}
