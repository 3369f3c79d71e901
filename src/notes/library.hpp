// The meeting library of the current profile: "meetings.json" in its profile
// directory. Reads take no lock (the file is only ever replaced whole);
// every change is a whole-file rewrite under store::STORE_LOCK that marks the
// record dirty, stamps its `updated_at` and asks for a meeting sync. Records
// are listed newest `started_at` first, equal ones in file order; deleted
// meetings stay in the file as tombstones so the sync can pass the deletion
// on, and only `library_raw` shows them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/meeting_record.hpp"

namespace framework {
class App;
}

namespace notes {

// "meetings.json" in the profile directory, or that directory's error text.
std::expected<std::filesystem::path, std::string> library_path(framework::App& app);

// The records of a library file in file order, read as the store reads a
// collection (a bad file is set aside and reads as empty). The caller of a
// change holds store::STORE_LOCK.
std::vector<Meeting> load_library_file(const std::filesystem::path& file);

// Every record, tombstones included, in library order; empty when anything
// fails (a corrupt file is set aside by the store).
std::vector<Meeting> library_raw(framework::App& app);
// The same without tombstones.
std::vector<Meeting> library(framework::App& app);
std::vector<MeetingIndex> index(framework::App& app);
// The first live record with this id.
std::optional<Meeting> get(framework::App& app, std::string_view id);

// Stores the whole record as given (replacing the record with its id in
// place, or appending it), stamped now and dirty; the caller's copy is not
// changed.
std::expected<void, std::string> save(framework::App& app, const Meeting& meeting);

// Re-reads the live record with this id under the store lock, lets `change`
// edit it and stores it as `save` does, so that changes made by other threads
// between a read and a save are not lost. Nothing (and nothing written) when
// no live record has the id; otherwise the stored record.
std::expected<std::optional<Meeting>, std::string> update(framework::App& app, std::string_view id,
                                                          const std::function<void(Meeting&)>& change);

// Turns the record into a tombstone (deleted, dirty, stamped; segments,
// participants and summary emptied). An unknown id is success and writes
// nothing.
std::expected<void, std::string> delete_meeting(framework::App& app, std::string_view id);

}  // namespace notes

// ---- The front end's library and speaker operations.

// Sets the title exactly as given: "no such note" for an unknown or deleted id.
std::expected<void, std::string> notes_rename(framework::App& app, std::string_view id, const std::string& title);

// The speaker rows of the live meeting with this id (owner label "You");
// empty for an unknown id.
std::vector<notes::speakers::SpeakerView> notes_speakers(framework::App& app, std::string_view id);

// Names the slot's speaker (a non-blank id and name, each trimmed) or clears
// the user's naming of it, saves, emits "notes:speakers-updated" with the id
// and answers the new rows; "meeting not found" for an unknown or deleted id.
std::expected<std::vector<notes::speakers::SpeakerView>, std::string> notes_name_speaker(framework::App& app,
                                                                                         std::string_view id,
                                                                                         std::uint32_t slot,
                                                                                         const std::string& person_id,
                                                                                         const std::string& name);

// The meeting's participant names; empty for an unknown id.
std::vector<std::string> notes_participants(framework::App& app, std::string_view id);
