#include "store/store.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diag.hpp"

using diag::os_error;

namespace fs = std::filesystem;

namespace store {
namespace {

// Collection files that could not be read and could not be set aside: saving
// over them would erase what the user may still recover.
std::mutex blocked_mutex;
std::set<std::string> blocked;

std::string key_of(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal().string();
}

void set_blocked(const fs::path& p, bool on) {
    std::lock_guard lock(blocked_mutex);
    if (on)
        blocked.insert(key_of(p));
    else
        blocked.erase(key_of(p));
}

bool is_blocked(const fs::path& p) {
    std::lock_guard lock(blocked_mutex);
    if (blocked.empty()) return false;
    return blocked.count(key_of(p)) > 0;
}

fs::path with_suffix(const fs::path& p, const char* suffix) {
    fs::path r = p;
    r += suffix;
    return r;
}

// Moves the file aside; true when it was moved.
bool set_aside(const fs::path& path) { return ::rename(path.c_str(), with_suffix(path, ".corrupt").c_str()) == 0; }

std::string corrupt_text(const fs::path& path, const std::string& error) {
    std::string p = path.string();
    return "corrupt JSON at " + p + " (" + error + "); preserved as " + p + ".corrupt";
}

void print_starting_empty(std::string_view label, const std::string& message) {
    diag::err("[" + std::string(label) + "] " + message +
              " \xE2\x80\x94 starting empty; recover from the .corrupt file if needed");
}

}  // namespace

std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(STORE_LOCK); }

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path tmp = with_suffix(path, ".tmp");
    if (is_blocked(path))
        return std::unexpected("not replacing " + path.string() + ": it could not be read and could not be set aside");

    int fd;
    do {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected("create " + tmp.string() + ": " + os_error(errno));
    // A leftover temporary file keeps its old bits on truncation; a private
    // file must not be readable by others even for a moment.
    if (mode != 0666 && ::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected("create " + tmp.string() + ": " + os_error(e));
    }

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected("write " + tmp.string() + ": " + os_error(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed flush is not reported: the rename still gives an all-or-nothing file.
    while (::fsync(fd) != 0 && errno == EINTR) {}
    ::close(fd);

    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return std::unexpected("rename " + tmp.string() + " -> " + path.string() + ": " + os_error(errno));

    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

FileRead read_file(const fs::path& path) {
    FileRead r;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            r.kind = FileRead::Kind::missing;
        } else {
            r.kind = FileRead::Kind::error;
            r.error = os_error(errno);
        }
        return r;
    }
    // Room for the whole file at once (and one byte more, to see its end).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.kind = FileRead::Kind::error;
            r.error = os_error(errno);
            r.bytes.clear();
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.kind = FileRead::Kind::ok;
    return r;
}

std::optional<bool> holds(const fs::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    char buf[65536];
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    ::close(fd);
    return same && at == bytes.size();
}

namespace detail {

std::optional<std::string> load_vec_bytes(const fs::path& path, std::string_view label) {
    FileRead f = read_file(path);
    if (f.kind == FileRead::Kind::missing) {
        set_blocked(path, false);
        return std::nullopt;
    }
    if (f.kind == FileRead::Kind::ok) return std::move(f.bytes);
    // Unreadable: set it aside like a corrupt file, so the next save of the
    // collection does not replace what may still be recovered.
    set_blocked(path, !set_aside(path));
    print_starting_empty(label, "read " + path.string() + ": " + f.error);
    return std::nullopt;
}

void load_vec_corrupt(const fs::path& path, std::string_view label, const std::string& error) {
    set_blocked(path, !set_aside(path));
    print_starting_empty(label, corrupt_text(path, error));
}

void load_vec_ok(const fs::path& path) { set_blocked(path, false); }

std::string read_json_corrupt(const fs::path& path, const std::string& error) {
    set_aside(path);  // a failed rename leaves it in place; the text is the same
    return corrupt_text(path, error);
}

}  // namespace detail
}  // namespace store
