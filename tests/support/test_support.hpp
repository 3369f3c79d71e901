// Set-up pieces the unit and peer tests share: environment variables set for
// the life of a fixture, a temporary directory removed afterwards, the
// keyring fake installed, and an application that answers its invokes
// through the command table.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "app/commands.hpp"
#include "framework/headless/headless.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "platform/keychain.hpp"

namespace test_support {

namespace fs = std::filesystem;

// Sets `name` to `value` (unsets it for nullopt) and puts back what was there
// before when destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A new directory "corvolin-<tag>-XXXXXX" in the system's temporary
// directory, removed with everything in it when destroyed. It stands where a
// path is expected (`dir / "file"`, `dir.string()`).
class TempDir {
public:
    explicit TempDir(std::string_view tag) {
        std::string tmpl = (fs::temp_directory_path() / ("corvolin-" + std::string(tag) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }
    std::string string() const { return path_.string(); }
    fs::path operator/(const fs::path& rest) const { return path_ / rest; }

private:
    fs::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The in-memory keyring, installed as the program's keyring while it lives.
class FakeKeyring {
public:
    FakeKeyring() = default;
    FakeKeyring(const FakeKeyring&) = delete;
    FakeKeyring& operator=(const FakeKeyring&) = delete;

    platform::fake::FakeKeychain* operator->() { return &fake_; }
    platform::fake::FakeKeychain& operator*() { return fake_; }

private:
    platform::fake::FakeKeychain fake_;
    platform::keychain::Use use_{fake_};
};

// The set-up hook of an application whose invokes go through the command
// table; `register_rows` (when given) registers the commands under test first.
inline std::function<void(framework::Builder&)> dispatch_commands(void (*register_rows)() = nullptr) {
    return [register_rows](framework::Builder& b) {
        if (register_rows) register_rows();
        b.invoke_handler(commands::dispatch);
    };
}

// Unpadded base64url, for the middle segment of test bearer tokens.
inline std::string base64url(std::string_view bytes) {
    static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out.push_back(A[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        for (int s : {18, 12}) out.push_back(A[(v >> s) & 63]);
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        for (int s : {18, 12, 6}) out.push_back(A[(v >> s) & 63]);
    }
    return out;
}

}  // namespace test_support
