#include "account/syncable.hpp"

#include <nlohmann/json.hpp>

#include "vocab/dictionary.hpp"
#include "store/history.hpp"
#include "vocab/snippets.hpp"

namespace syncable {

void Syncable<dictionary::DictEntry>::append_payload(std::string& out, const dictionary::DictEntry& r) {
    dictionary::append_payload(out, r);
}
dictionary::DictEntry Syncable<dictionary::DictEntry>::from_server(const std::string& id, const Json& payload,
                                                                   std::uint64_t updated_at, std::uint64_t rev,
                                                                   bool deleted) {
    return dictionary::from_server(id, payload, updated_at, rev, deleted);
}
void Syncable<dictionary::DictEntry>::keep_local(dictionary::DictEntry& into, const dictionary::DictEntry& from) {
    dictionary::keep_local_fields(into, from);
}

void Syncable<snippets::SnippetEntry>::append_payload(std::string& out, const snippets::SnippetEntry& r) {
    snippets::append_payload(out, r);
}
snippets::SnippetEntry Syncable<snippets::SnippetEntry>::from_server(const std::string& id, const Json& payload,
                                                                     std::uint64_t updated_at, std::uint64_t rev,
                                                                     bool deleted) {
    return snippets::from_server(id, payload, updated_at, rev, deleted);
}

void Syncable<history::HistoryEntry>::append_payload(std::string& out, const history::HistoryEntry& r) {
    history::append_payload(out, r);
}
history::HistoryEntry Syncable<history::HistoryEntry>::from_server(const std::string& id, const Json& payload,
                                                                   std::uint64_t updated_at, std::uint64_t rev,
                                                                   bool deleted) {
    return history::from_server(id, payload, updated_at, rev, deleted);
}

bool Syncable<dictionary::DictEntry>::take_payload_field(dictionary::DictEntry& r, std::string_view key,
                                                         json_util::Scalar* v) {
    return dictionary::take_payload_field(r, key, v);
}

bool Syncable<snippets::SnippetEntry>::take_payload_field(snippets::SnippetEntry& r, std::string_view key,
                                                          json_util::Scalar* v) {
    return snippets::take_payload_field(r, key, v);
}

bool Syncable<history::HistoryEntry>::take_payload_field(history::HistoryEntry& r, std::string_view key,
                                                         json_util::Scalar* v) {
    return history::take_payload_field(r, key, v);
}

}  // namespace syncable
