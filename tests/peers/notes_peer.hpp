// The meeting-notes service as a test peer: meetings in memory with their
// `updatedAt` and `rev`, a change counter as the list cursor, 409 when the
// peer's copy is newer than a push, tombstones for deletions, and every
// request logged. Scripted replies and delays go through `http()`.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "peers/http_peer.hpp"

namespace peers {

class NotesPeer {
public:
    struct Note {
        std::string title;
        std::uint64_t started_at = 0;
        std::uint64_t duration_ms = 0;
        std::string language;
        nlohmann::json summary = nullptr;
        nlohmann::json segments = nlohmann::json::array();
        std::uint64_t updated_at = 0;
        std::uint64_t rev = 0;
        bool deleted = false;
        std::uint64_t change = 0;  // the counter's value at the last change
    };

    // Requests must carry "Authorization: Bearer {token}" (401 otherwise).
    explicit NotesPeer(std::string token);

    std::string base_url() const { return http_.base_url(); }
    HttpPeer& http() { return http_; }

    // Stores a note as if a device had pushed it (a new change).
    void put(const std::string& id, Note note);
    std::optional<Note> note(const std::string& id) const;
    std::uint64_t cursor() const;

private:
    Reply push(const Request& req, bool deletion);
    Reply list(const Request& req) const;
    Reply body(const Request& req) const;

    mutable std::mutex mu_;
    std::map<std::string, Note> notes_;
    std::uint64_t counter_ = 0;
    HttpPeer http_;
};

}  // namespace peers
