#include "peers/rt_speech_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <mutex>

#include "peers/loopback_listener.hpp"
#include "peers/tls_server.hpp"

namespace peers {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::size_t FRAME_SAMPLES = 320;  // 20 ms at 16 kHz
constexpr int QUIET_FRAMES = 15;            // 300 ms
}  // namespace

struct RtSpeechPeer::Impl {
    detail::LoopbackListener<> listener;
    std::mutex& mutex = listener.mutex;
    std::condition_variable& cv = listener.cv;

    Mode mode = Mode::plain;
    TestCert cert;
    std::unique_ptr<ssl::context> tls;

    Script script;
    std::vector<RtReply> config_replies;
    bool bursts_on = false;
    std::vector<std::string> phrases;
    double threshold = 0.02;
    std::size_t heard = 0;
    std::vector<Request> handshakes;
    std::vector<RtConnection> conns;
    std::size_t ended = 0;

    // Burst detection of one connection.
    struct Ear {
        std::string pending;  // bytes not yet a whole frame
        bool in_burst = false;
        int quiet = 0;
    };

    // The final pieces of the bursts that ended in `pcm`.
    std::vector<RtReply> listen(Ear& ear, const std::string& pcm) {
        std::vector<RtReply> out;
        ear.pending += pcm;
        std::size_t whole = ear.pending.size() / (FRAME_SAMPLES * 2) * (FRAME_SAMPLES * 2);
        for (std::size_t off = 0; off < whole; off += FRAME_SAMPLES * 2) {
            double sum = 0;
            for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
                std::int16_t v = 0;
                std::memcpy(&v, ear.pending.data() + off + i * 2, 2);
                double x = v / 32768.0;
                sum += x * x;
            }
            bool loud = std::sqrt(sum / FRAME_SAMPLES) > threshold;
            if (loud) {
                ear.in_burst = true;
                ear.quiet = 0;
            } else if (ear.in_burst && ++ear.quiet >= QUIET_FRAMES) {
                ear.in_burst = false;
                std::string phrase;
                {
                    std::lock_guard lock(mutex);
                    phrase = phrases.empty() ? "words" : phrases[heard % phrases.size()];
                    ++heard;
                }
                nlohmann::json reply = {
                    {"tokens",
                     {{{"text", phrase}, {"is_final", true}, {"speaker", "1"}, {"language", "en"}, {"confidence", 0.9}},
                      {{"text", "<end>"}, {"is_final", true}}}}};
                out.push_back(RtReply::text(reply.dump()));
            }
        }
        ear.pending.erase(0, whole);
        return out;
    }

    template <class WS>
    bool write(WS& ws, const RtReply& r) {
        beast::error_code ec;
        if (r.kind == RtReply::Kind::close) {
            websocket::close_reason reason;
            if (r.close_code)
                reason = websocket::close_reason(static_cast<websocket::close_code>(r.close_code), r.data);
            ws.close(reason, ec);
            return false;
        }
        ws.binary(r.kind == RtReply::Kind::binary);
        ws.write(asio::buffer(r.data), ec);
        return !ec;
    }

    template <class WS>
    void converse(WS& ws) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        http::read(ws.next_layer(), buffer, upgrade, ec);
        if (ec || !websocket::is_upgrade(upgrade)) return;
        ws.accept(upgrade, ec);
        if (ec) return;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            handshakes.push_back(detail::request_head(upgrade));
            index = conns.size();
            conns.emplace_back();
        }
        cv.notify_all();
        Ear ear;
        for (;;) {
            beast::flat_buffer in;
            ws.read(in, ec);
            if (ec) {
                std::lock_guard lock(mutex);
                if (ec == websocket::error::closed) conns[index].closed_by_client = true;
                break;
            }
            bool binary = !ws.got_text();
            std::string data = beast::buffers_to_string(in.data());
            std::vector<RtReply> replies;
            Script s;
            bool listening = false;
            {
                std::lock_guard lock(mutex);
                auto& c = conns[index];
                if (!binary) {
                    if (c.texts.empty()) {
                        c.config = data;
                        replies = config_replies;
                    }
                    c.texts.push_back(data);
                } else if (data.empty()) {
                    c.end_of_audio = true;
                } else {
                    c.audio += data;
                    ++c.frames;
                }
                s = script;
                listening = bursts_on;
            }
            cv.notify_all();
            if (listening && binary) {
                if (data.empty())
                    replies.push_back(RtReply::text(R"({"tokens":[],"finished":true})"));
                else
                    for (auto& r : listen(ear, data)) replies.push_back(std::move(r));
            }
            if (s)
                for (auto& r : s(index, binary, data)) replies.push_back(std::move(r));
            bool open = true;
            for (const auto& r : replies)
                if (open) open = write(ws, r);
            if (!open) {
                // Our close went out: read until the client answers it.
                for (beast::flat_buffer rest; !ec; rest.clear()) ws.read(rest, ec);
                break;
            }
        }
    }

    void serve(detail::Connection& c) {
        tls_server::serve_websocket(*c.socket, mode == Mode::tls ? tls.get() : nullptr,
                                    [&](auto& ws) { converse(ws); });
        {
            std::lock_guard lock(mutex);
            ++ended;
        }
        cv.notify_all();
    }

    template <class Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }
};

RtSpeechPeer::RtSpeechPeer(Mode mode, std::string cert_host) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    if (mode == Mode::tls) {
        impl_->cert = make_test_cert(cert_host);
        impl_->tls = tls_server::context_for(impl_->cert);
    }
    impl_->listener.start([this](detail::Connection& c) { impl_->serve(c); });
}

RtSpeechPeer::~RtSpeechPeer() { stop(); }

void RtSpeechPeer::stop() { impl_->listener.stop(); }

std::uint16_t RtSpeechPeer::port() const { return impl_->listener.port; }

std::string RtSpeechPeer::base(const std::string& host) const {
    if (impl_->mode == Mode::plain) return "ws://127.0.0.1:" + std::to_string(port());
    return "wss://" + host + ":" + std::to_string(port());
}

const std::string& RtSpeechPeer::cert_pem() const { return impl_->cert.cert_pem; }

void RtSpeechPeer::on_message(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

void RtSpeechPeer::after_config(std::vector<RtReply> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->config_replies = std::move(replies);
}

void RtSpeechPeer::bursts(std::vector<std::string> phrases, double threshold) {
    std::lock_guard lock(impl_->mutex);
    impl_->bursts_on = true;
    impl_->phrases = std::move(phrases);
    impl_->threshold = threshold;
}

std::size_t RtSpeechPeer::bursts_heard() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heard;
}

std::vector<RtConnection> RtSpeechPeer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->conns;
}

std::vector<Request> RtSpeechPeer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

bool RtSpeechPeer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->conns.size() >= n; });
}

bool RtSpeechPeer::wait_for_audio(std::size_t index, std::size_t bytes, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout,
                       [&] { return impl_->conns.size() > index && impl_->conns[index].audio.size() >= bytes; });
}

bool RtSpeechPeer::wait_for_end_of_audio(std::size_t index, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->conns.size() > index && impl_->conns[index].end_of_audio; });
}

bool RtSpeechPeer::wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->ended >= n; });
}

}  // namespace peers
