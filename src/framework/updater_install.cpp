// Installing a verified package: unpack into a staging directory inside the
// prefix (libarchive), check what came out, then swap the tree in by renames.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "base/diag.hpp"
#include "framework/updater.hpp"

namespace framework::updater {

namespace fs = std::filesystem;

namespace {

// The top-level directories of a package; each of their entries is one unit
// of the swap.
constexpr std::string_view kTopDirs[] = {"bin", "share"};

// A temporary directory `prefix/.corvolin-NAME-XXXXXX`.
std::expected<fs::path, std::string> make_temp_dir(const fs::path& prefix, std::string_view name) {
    std::string templ = (prefix / (".corvolin-" + std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        return std::unexpected("cannot create a directory in " + prefix.string() + ": " + diag::os_error(errno));
    return fs::path(templ);
}

// The entry's name inside the package: leading "./" removed; empty for the
// root itself.
std::string relative_name(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with("/")) name.remove_suffix(1);
    if (name == ".") return {};
    return std::string(name);
}

bool has_dotdot(const fs::path& p) {
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// Whether the relative path `p` (already normalised) stays inside the tree.
bool stays_inside(const fs::path& p) { return !p.is_absolute() && !p.empty() && *p.begin() != ".."; }

// Unpacks `package` into `staging`, refusing entries that could write or point
// outside it.
std::expected<void, std::string> unpack(const fs::path& package, const fs::path& staging) {
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return std::unexpected(std::string("the archive library failed to start"));
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    auto unreadable = [&](archive* a) {
        const char* why = archive_error_string(a);
        return std::unexpected("the package is not a readable archive: " + std::string(why ? why : "unknown error"));
    };
    if (archive_read_open_filename(in.get(), package.c_str(), 1 << 20) != ARCHIVE_OK) return unreadable(in.get());
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return unreadable(in.get());
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return std::unexpected(std::string("the package holds an entry without a name"));
        if (raw[0] == '/') return std::unexpected("the package holds an absolute path: " + std::string(raw));
        std::string name = relative_name(raw);
        if (name.empty()) continue;
        if (has_dotdot(name)) return std::unexpected("the package holds a path leaving its tree: " + name);
        if (const char* target = archive_entry_hardlink(entry)) {
            std::string t = relative_name(target);
            if (target[0] == '/' || t.empty() || has_dotdot(t))
                return std::unexpected("the package holds a link leading out of its tree: " + name);
            archive_entry_set_hardlink(entry, (staging / t).c_str());
        } else {
            switch (archive_entry_filetype(entry)) {
                case AE_IFREG:
                case AE_IFDIR: break;
                case AE_IFLNK: {
                    const char* target = archive_entry_symlink(entry);
                    fs::path resolved = (fs::path(name).parent_path() / (target ? target : "")).lexically_normal();
                    if (!target || target[0] == '/' || !stays_inside(resolved))
                        return std::unexpected("the package holds a link leading out of its tree: " + name);
                    break;
                }
                default: return std::unexpected("the package holds an entry of an unsupported type: " + name);
            }
        }
        archive_entry_set_pathname(entry, (staging / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            const char* why = archive_error_string(out.get());
            return std::unexpected("cannot unpack " + name + ": " + (why ? why : "unknown error"));
        }
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                    const char* why = archive_error_string(out.get());
                    return std::unexpected("cannot unpack " + name + ": " + (why ? why : "unknown error"));
                }
            if (rc != ARCHIVE_EOF) return unreadable(in.get());
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            const char* why = archive_error_string(out.get());
            return std::unexpected("cannot unpack " + name + ": " + (why ? why : "unknown error"));
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        const char* why = archive_error_string(out.get());
        return std::unexpected("cannot unpack the package: " + std::string(why ? why : "unknown error"));
    }
    return {};
}

// Checks the unpacked tree: only bin/ and share/ at the top, an executable
// bin/corvolin, and every link resolving inside the tree (a link may lead
// through another link).
std::expected<void, std::string> check_tree(const fs::path& staging) {
    std::error_code ec;
    for (const auto& top : fs::directory_iterator(staging, ec)) {
        std::string name = top.path().filename().string();
        bool known = false;
        for (std::string_view d : kTopDirs) known = known || name == d;
        if (!known || !top.is_directory(ec) || top.is_symlink(ec))
            return std::unexpected("the package holds an unexpected entry: " + name);
    }
    if (ec) return std::unexpected("cannot read the unpacked package: " + ec.message());
    auto exe = fs::symlink_status(staging / "bin" / "corvolin", ec);
    if (!fs::is_regular_file(exe) || (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return std::unexpected(std::string("the package holds no executable bin/corvolin"));
    const fs::path root = fs::canonical(staging, ec);
    if (ec) return std::unexpected("cannot read the unpacked package: " + ec.message());
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        fs::path real = fs::weakly_canonical(it->path(), ec);
        if (ec || !stays_inside(real.lexically_relative(root)))
            return std::unexpected("the package holds a link leading out of its tree: " +
                                   it->path().lexically_relative(staging).string());
    }
    if (ec) return std::unexpected("cannot read the unpacked package: " + ec.message());
    return {};
}

struct Move {
    fs::path from, to;
};

// Moves every unit of `staging` into `prefix`, the old one (if any) into
// `backup` first. On a failed step the moves made so far are undone in
// reverse order; `backup_holds_files` tells whether anything could not be
// put back (the backup must then stay).
std::expected<void, std::string> swap_in(const fs::path& staging, const fs::path& prefix, const fs::path& backup,
                                         const RenameFn& rename, bool& backup_holds_files) {
    std::vector<Move> plan;
    std::error_code ec;
    for (std::string_view top : kTopDirs) {
        if (!fs::exists(staging / top, ec)) continue;
        fs::create_directories(prefix / top, ec);
        fs::create_directories(backup / top, ec);
        if (ec) return std::unexpected("cannot prepare " + (prefix / top).string() + ": " + ec.message());
        for (const auto& unit : fs::directory_iterator(staging / top, ec)) {
            fs::path rel = fs::path(top) / unit.path().filename();
            if (fs::exists(fs::symlink_status(prefix / rel, ec))) plan.push_back({prefix / rel, backup / rel});
            plan.push_back({staging / rel, prefix / rel});
        }
        if (ec) return std::unexpected("cannot read the unpacked package: " + ec.message());
    }
    std::vector<Move> done;
    for (const Move& m : plan) {
        std::error_code step = rename ? rename(m.from, m.to) : std::error_code();
        if (!rename) fs::rename(m.from, m.to, step);
        if (step) {
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                std::error_code back;
                fs::rename(it->to, it->from, back);
                if (back) {
                    backup_holds_files = true;
                    diag::err("[updater] could not put back " + it->from.string() + ": " + back.message());
                }
            }
            return std::unexpected("cannot move " + m.to.filename().string() + " into place: " + step.message());
        }
        done.push_back(m);
    }
    return {};
}

}  // namespace

std::expected<fs::path, std::string> install_prefix(const fs::path& program) {
    std::error_code ec;
    fs::path bin = program.parent_path();
    fs::path prefix = bin.parent_path();
    if (program.empty() || bin.filename() != "bin" || !fs::is_directory(prefix / "share" / "corvolin", ec))
        return std::unexpected(
            std::string("this copy runs from its build tree: updates install only into an "
                        "installed copy"));
    return prefix;
}

std::expected<void, std::string> install_package(const fs::path& package, const fs::path& prefix_in,
                                                 const InstallOptions& options) {
    std::error_code ec;
    fs::path prefix = fs::canonical(prefix_in, ec);
    if (ec) return std::unexpected("cannot open the install prefix " + prefix_in.string() + ": " + ec.message());
    auto staging = make_temp_dir(prefix, "staging");
    if (!staging) return std::unexpected(staging.error());
    std::expected<void, std::string> result = unpack(package, *staging);
    if (result) result = check_tree(*staging);
    if (result) {
        auto backup = make_temp_dir(prefix, "old");
        if (!backup)
            result = std::unexpected(backup.error());
        else {
            bool keep = false;
            result = swap_in(*staging, prefix, *backup, options.rename, keep);
            if (!keep) fs::remove_all(*backup, ec);
        }
    }
    fs::remove_all(*staging, ec);
    return result;
}

}  // namespace framework::updater
