#include "peers/speech_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "peers/loopback_listener.hpp"
#include "peers/tls_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace peers {

TestCert make_test_cert(const std::string& host) {
    auto fail = [](const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    std::string san = (ec ? "DNS:" : "IP:") + host;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) fail("extension");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("sign");
    auto pem = [](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    };
    TestCert out;
    out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
    out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

struct SpeechPeer::Impl {
    detail::LoopbackListener<> listener;
    std::mutex& mutex = listener.mutex;
    std::condition_variable& cv = listener.cv;

    Mode mode = Mode::plain;
    TestCert cert;
    std::unique_ptr<ssl::context> tls;

    Script script;
    std::vector<WsMessage> commit_replies;
    bool holding = false;
    std::vector<Request> handshakes;
    std::vector<std::string> received;
    std::size_t accepted = 0;
    std::size_t closes = 0;
    std::size_t ended = 0;

    template <class WS>
    void converse(WS& ws, tcp::socket& socket) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        http::read(ws.next_layer(), buffer, upgrade, ec);
        if (ec || !websocket::is_upgrade(upgrade)) return;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return !holding || listener.stopping; });
            if (listener.stopping) return;
        }
        ws.accept(upgrade, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex);
            handshakes.push_back(detail::request_head(upgrade));
        }
        cv.notify_all();
        for (std::size_t index = 0;; ++index) {
            beast::flat_buffer in;
            ws.read(in, ec);
            if (ec) {
                if (ec == websocket::error::closed) {
                    std::lock_guard lock(mutex);
                    ++closes;
                }
                cv.notify_all();
                return;
            }
            if (!ws.got_text()) continue;
            std::string text = beast::buffers_to_string(in.data());
            Script s;
            std::vector<WsMessage> replies;
            {
                std::lock_guard lock(mutex);
                received.push_back(text);
                s = script;
                auto j = nlohmann::json::parse(text, nullptr, false);
                if (j.is_object() && j.value("commit", false)) replies = commit_replies;
            }
            cv.notify_all();
            if (s)
                for (auto& r : s(text, index)) replies.push_back(std::move(r));
            for (const auto& r : replies) {
                ws.binary(r.binary);
                ws.write(asio::buffer(r.data), ec);
                if (ec) return;
            }
        }
        (void)socket;
    }

    void serve(detail::Connection& c) {
        {
            std::lock_guard lock(mutex);
            ++accepted;
        }
        cv.notify_all();
        tls_server::serve_websocket(*c.socket, mode == Mode::tls ? tls.get() : nullptr,
                                    [&](auto& ws) { converse(ws, *c.socket); });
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

SpeechPeer::SpeechPeer(Mode mode, std::string cert_host) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    if (mode == Mode::tls) {
        impl_->cert = make_test_cert(cert_host);
        impl_->tls = tls_server::context_for(impl_->cert);
    }
    impl_->listener.start([this](detail::Connection& c) { impl_->serve(c); });
}

SpeechPeer::~SpeechPeer() { stop(); }

void SpeechPeer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holding = false;
    }
    impl_->listener.stop();
}

std::uint16_t SpeechPeer::port() const { return impl_->listener.port; }

std::string SpeechPeer::url(const std::string& path, const std::string& host) const {
    if (impl_->mode == Mode::plain) return "ws://127.0.0.1:" + std::to_string(port()) + path;
    return "wss://" + host + ":" + std::to_string(port()) + path;
}

const std::string& SpeechPeer::cert_pem() const { return impl_->cert.cert_pem; }

void SpeechPeer::on_message(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

void SpeechPeer::on_commit(std::vector<WsMessage> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->commit_replies = std::move(replies);
}

void SpeechPeer::hold_handshakes() {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = true;
}

void SpeechPeer::release_handshakes() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holding = false;
    }
    impl_->cv.notify_all();
}

std::vector<Request> SpeechPeer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

std::vector<std::string> SpeechPeer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::size_t SpeechPeer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::size_t SpeechPeer::closes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closes;
}

bool SpeechPeer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->accepted >= n; });
}
bool SpeechPeer::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->received.size() >= n; });
}
bool SpeechPeer::wait_for_closes(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->closes >= n; });
}
bool SpeechPeer::wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->ended >= n; });
}

}  // namespace peers
