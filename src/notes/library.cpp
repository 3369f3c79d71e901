#include "notes/library.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "base/clk.hpp"
#include "base/text_util.hpp"
#include "framework/app.hpp"
#include "notes/cloud.hpp"
#include "store/profile.hpp"
#include "store/record_list.hpp"
#include "store/store.hpp"

namespace notes {

namespace fs = std::filesystem;

namespace {

const record_list::Kind<Meeting>& kind() { return record_kind(); }

// Before a bad library is set aside as "meetings.json.corrupt", a copy set
// aside earlier moves to the first free numbered name ("….corrupt.1", …),
// so a second bad file never erases the first.
void keep_earlier_corrupt(const fs::path& file) {
    fs::path target = file;
    target += ".corrupt";
    std::error_code ec;
    if (!fs::exists(target, ec)) return;
    for (unsigned n = 1; n < 100000; ++n) {
        fs::path numbered = target;
        numbered += "." + std::to_string(n);
        if (!fs::exists(numbered, ec)) {
            fs::rename(target, numbered, ec);
            return;
        }
    }
}

void sort_library(std::vector<Meeting>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Meeting& a, const Meeting& b) { return a.started_at > b.started_at; });
}

// The library file with its directory made; the caller holds the store lock.
std::expected<fs::path, std::string> writable_path(framework::App& app) {
    auto path = library_path(app);
    if (!path) return path;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    return path;
}

void stamp(Meeting& m) {
    m.updated_at = clk::now_ms();
    m.dirty = true;
}

std::vector<speakers::SegmentRow> rows_of(const Meeting& m) {
    std::vector<speakers::SegmentRow> rows;
    rows.reserve(m.segments.size());
    for (const auto& s : m.segments)
        rows.push_back({s.text, s.speaker.empty() ? std::nullopt : std::optional<std::string>(s.speaker), s.slot});
    return rows;
}

}  // namespace

std::vector<Meeting> load_library_file(const fs::path& file) {
    return store::load_vec<Meeting>(file, kind().about().label, [&](std::string_view text) {
        auto rows = kind().parse_list(text);
        if (!rows) keep_earlier_corrupt(file);
        return rows;
    });
}

std::expected<fs::path, std::string> library_path(framework::App& app) {
    auto dir = profile::dir(app);
    if (!dir) return std::unexpected(dir.error());
    return kind().file_in(*dir);
}

std::vector<Meeting> library_raw(framework::App& app) {
    auto path = library_path(app);
    if (!path) return {};
    auto rows = load_library_file(*path);
    sort_library(rows);
    return rows;
}

std::vector<Meeting> library(framework::App& app) {
    auto rows = library_raw(app);
    std::erase_if(rows, [](const Meeting& m) { return m.deleted; });
    return rows;
}

std::vector<MeetingIndex> index(framework::App& app) {
    std::vector<MeetingIndex> out;
    for (const auto& m : library(app)) out.push_back(index_of(m));
    return out;
}

std::optional<Meeting> get(framework::App& app, std::string_view id) {
    for (auto& m : library(app))
        if (m.id == id) return std::move(m);
    return std::nullopt;
}

std::expected<void, std::string> save(framework::App& app, const Meeting& meeting) {
    {
        auto guard = store::lock();
        auto path = writable_path(app);
        if (!path) return std::unexpected(path.error());
        auto rows = load_library_file(*path);
        Meeting copy = meeting;
        stamp(copy);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Meeting& m) { return m.id == copy.id; });
        if (it != rows.end())
            *it = std::move(copy);
        else
            rows.push_back(std::move(copy));
        if (auto w = kind().save_at(*path, rows); !w) return w;
    }
    cloud::kick(app);
    return {};
}

std::expected<std::optional<Meeting>, std::string> update(framework::App& app, std::string_view id,
                                                          const std::function<void(Meeting&)>& change) {
    std::optional<Meeting> stored;
    {
        auto guard = store::lock();
        auto path = writable_path(app);
        if (!path) return std::unexpected(path.error());
        auto rows = load_library_file(*path);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Meeting& m) { return m.id == id && !m.deleted; });
        if (it == rows.end()) return std::optional<Meeting>{};
        change(*it);
        stamp(*it);
        if (auto w = kind().save_at(*path, rows); !w) return std::unexpected(w.error());
        stored = std::move(*it);
    }
    cloud::kick(app);
    return stored;
}

std::expected<void, std::string> delete_meeting(framework::App& app, std::string_view id) {
    {
        auto guard = store::lock();
        auto path = library_path(app);
        if (!path) return std::unexpected(path.error());
        auto rows = load_library_file(*path);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Meeting& m) { return m.id == id; });
        if (it == rows.end()) return {};
        it->deleted = true;
        stamp(*it);
        it->segments.clear();
        it->participants.clear();
        it->summary.reset();
        if (auto w = kind().save_at(*path, rows); !w) return w;
    }
    cloud::kick(app);
    return {};
}

}  // namespace notes

std::expected<void, std::string> notes_rename(framework::App& app, std::string_view id, const std::string& title) {
    auto r = notes::update(app, id, [&](notes::Meeting& m) { m.title = title; });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(std::string("no such note"));
    return {};
}

std::vector<notes::speakers::SpeakerView> notes_speakers(framework::App& app, std::string_view id) {
    auto m = notes::get(app, id);
    if (!m) return {};
    return notes::speakers::build_speakers(m->speaker_map, notes::rows_of(*m), "You");
}

std::expected<std::vector<notes::speakers::SpeakerView>, std::string> notes_name_speaker(framework::App& app,
                                                                                         std::string_view id,
                                                                                         std::uint32_t slot,
                                                                                         const std::string& person_id,
                                                                                         const std::string& name) {
    const std::string pid(text_util::trim_white_space(person_id));
    const std::string who(text_util::trim_white_space(name));
    auto r = notes::update(app, id, [&](notes::Meeting& m) {
        if (!pid.empty() && !who.empty()) {
            m.speaker_map.apply_user_assignment(slot, pid, who);
            if (std::find(m.participants.begin(), m.participants.end(), who) == m.participants.end())
                m.participants.push_back(who);
        } else {
            m.speaker_map.apply_user_assignment(slot, std::nullopt, std::nullopt);
        }
    });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(std::string("meeting not found"));
    app.emit("notes:speakers-updated", nlohmann::json(std::string(id)));
    return notes::speakers::build_speakers((*r)->speaker_map, notes::rows_of(**r), "You");
}

std::vector<std::string> notes_participants(framework::App& app, std::string_view id) {
    auto m = notes::get(app, id);
    return m ? m->participants : std::vector<std::string>{};
}
