// The release server of the updater as a loopback test peer: plain http on
// 127.0.0.1, or https with a certificate made at test time. It serves files
// by path (the manifest, packages), each with its own way of answering: with
// or without Content-Length, a delay, a body cut short, a redirect, a status;
// paths it does not know get 404. Every request is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.hpp"

namespace peers {

class UpdatePeer {
public:
    enum class Mode { plain, tls };
    // With Mode::tls the server presents a fresh certificate for `cert_host`.
    explicit UpdatePeer(Mode mode = Mode::plain, std::string cert_host = "localhost");
    ~UpdatePeer();
    UpdatePeer(const UpdatePeer&) = delete;
    UpdatePeer& operator=(const UpdatePeer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT{path}", or "https://{host}:PORT{path}" in TLS mode.
    std::string url(const std::string& path, const std::string& host = "localhost") const;
    // The certificate as PEM (what a client must trust), TLS mode only.
    const std::string& cert_pem() const;

    // How a body is delimited: by Content-Length, by chunks, or by closing
    // the connection (no length at all).
    enum class Framing { length, chunked, close };
    struct File {
        std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
        int status = 200;
        Framing framing = Framing::length;
        // Close the connection after this many body bytes (the announced
        // length stays the whole body's).
        std::optional<std::size_t> cut_at;
        // Real time to wait before answering; cut short by stop().
        std::chrono::milliseconds delay{0};
        std::string location;  // sent as Location when set (redirects)

        static File of(std::string body) {
            File f;
            f.body = std::make_shared<const std::string>(std::move(body));
            return f;
        }
    };
    // Answers GET `path` with `file` (replacing what was served there).
    void serve(const std::string& path, File file);
    // Answers GET "/NAME" from `dir`/NAME, read at each request, for paths
    // served by nothing else.
    void serve_directory(std::filesystem::path dir);

    std::vector<Request> requests() const;
    std::size_t count(const std::string& path) const;
    void clear_log();

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
