// Update packages and signatures made at test time: a minisign key pair made
// by Debian's `minisign` (-G -W), files signed by it (-S, and -S -l for the
// legacy form), and gzip'd tar packages written with libarchive, which can
// hold what `tar` would refuse to write (absolute paths, "..", links out).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace update_package {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

inline void run(const std::vector<std::string>& argv) {
    auto r = platform::process::run(argv, platform::process::Options::within(std::chrono::seconds(60)));
    if (!r || !r->success()) throw std::runtime_error(argv[0] + " failed: " + (r ? r->out + r->err : r.error()));
}

// A minisign key pair in `dir` (no password).
struct Key {
    fs::path pub, sec;
    std::string pub_file() const { return read_file(pub); }
    // What the application description carries.
    std::string pubkey_b64() const { return base64(pub_file()); }

    static Key make(const fs::path& dir) {
        fs::create_directories(dir);
        Key k{dir / "minisign.pub", dir / "minisign.key"};
        run({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()});
        return k;
    }
    // The signature file of `file` (also written to FILE.minisig).
    std::string sign(const fs::path& file, bool legacy = false,
                     const std::string& trusted = "timestamp:0\tfile:package.tar.gz") const {
        fs::path sig = file.string() + ".minisig";
        std::vector<std::string> argv{"minisign",    "-S", "-s",         sec.string(), "-m",
                                      file.string(), "-x", sig.string(), "-t",         trusted};
        if (legacy) argv.push_back("-l");
        run(argv);
        return read_file(sig);
    }
};

// One entry of a package.
struct Entry {
    enum Type { file, dir, symlink, hardlink } type = file;
    std::string name;
    std::string data;  // content, or the link's target
    int mode = 0644;

    static Entry f(std::string name, std::string data, int mode = 0644) {
        return {file, std::move(name), std::move(data), mode};
    }
    static Entry d(std::string name) { return {dir, std::move(name), {}, 0755}; }
    static Entry link(std::string name, std::string target) {
        return {symlink, std::move(name), std::move(target), 0777};
    }
};

// A gzip'd tar (pax) of `entries`, in order.
inline std::string tar_gz(const std::vector<Entry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    std::string out;
    struct Sink {
        std::string* out;
    } sink{&out};
    archive_write_open(
        a.get(), &sink, nullptr,
        [](archive*, void* s, const void* data, size_t n) -> la_ssize_t {
            static_cast<Sink*>(s)->out->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const Entry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(en.get(), e.name.c_str());
        archive_entry_set_perm(en.get(), static_cast<mode_t>(e.mode));
        archive_entry_set_mtime(en.get(), 1700000000, 0);
        switch (e.type) {
            case Entry::file:
                archive_entry_set_filetype(en.get(), AE_IFREG);
                archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case Entry::dir: archive_entry_set_filetype(en.get(), AE_IFDIR); break;
            case Entry::symlink:
                archive_entry_set_filetype(en.get(), AE_IFLNK);
                archive_entry_set_symlink(en.get(), e.data.c_str());
                break;
            case Entry::hardlink:
                archive_entry_set_filetype(en.get(), AE_IFREG);
                archive_entry_set_hardlink(en.get(), e.data.c_str());
                break;
        }
        if (archive_write_header(a.get(), en.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar: ") + archive_error_string(a.get()));
        if (e.type == Entry::file && !e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
    }
    archive_write_close(a.get());
    return out;
}

}  // namespace update_package
