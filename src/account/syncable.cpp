#include "account/syncable.hpp"

#include <nlohmann/json.hpp>

#include "vocab/dictionary.hpp"
#include "store/history.hpp"
#include "vocab/snippets.hpp"

namespace syncable {

Json Syncable<dictionary::DictEntry>::payload(const dictionary::DictEntry& r) { return dictionary::payload(r); }
dictionary::DictEntry Syncable<dictionary::DictEntry>::from_server(const std::string& id, const Json& payload,
                                                                   std::uint64_t updated_at, std::uint64_t rev,
                                                                   bool deleted) {
    return dictionary::from_server(id, payload, updated_at, rev, deleted);
}
void Syncable<dictionary::DictEntry>::keep_local(dictionary::DictEntry& into, const dictionary::DictEntry& from) {
    dictionary::keep_local_fields(into, from);
}

Json Syncable<snippets::SnippetEntry>::payload(const snippets::SnippetEntry& r) { return snippets::payload(r); }
snippets::SnippetEntry Syncable<snippets::SnippetEntry>::from_server(const std::string& id, const Json& payload,
                                                                     std::uint64_t updated_at, std::uint64_t rev,
                                                                     bool deleted) {
    return snippets::from_server(id, payload, updated_at, rev, deleted);
}

Json Syncable<history::HistoryEntry>::payload(const history::HistoryEntry& r) { return history::payload(r); }
history::HistoryEntry Syncable<history::HistoryEntry>::from_server(const std::string& id, const Json& payload,
                                                                   std::uint64_t updated_at, std::uint64_t rev,
                                                                   bool deleted) {
    return history::from_server(id, payload, updated_at, rev, deleted);
}

}  // namespace syncable
