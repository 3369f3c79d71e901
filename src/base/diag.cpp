#include "base/diag.hpp"

#include <cstring>

#include <cstdio>
#include <mutex>

namespace diag {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
Capture* current = nullptr;  // guarded by mutex()

void emit(bool to_err, std::string_view line) {
    std::lock_guard lock(mutex());
    if (current) {
        current->record(to_err, line);
        return;
    }
    std::FILE* f = to_err ? stderr : stdout;
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

void out(std::string_view line) { emit(false, line); }
void err(std::string_view line) { emit(true, line); }

Capture::Capture() {
    std::lock_guard lock(mutex());
    outer_ = current;
    current = this;
}

Capture::~Capture() {
    std::lock_guard lock(mutex());
    if (current == this) current = outer_;
}

void Capture::record(bool to_err, std::string_view line) { lines_.emplace_back(to_err, std::string(line)); }

std::vector<std::string> Capture::out_lines() const {
    std::lock_guard lock(mutex());
    std::vector<std::string> r;
    for (auto& [e, l] : lines_)
        if (!e) r.push_back(l);
    return r;
}

std::vector<std::string> Capture::err_lines() const {
    std::lock_guard lock(mutex());
    std::vector<std::string> r;
    for (auto& [e, l] : lines_)
        if (e) r.push_back(l);
    return r;
}

std::vector<std::string> Capture::all_lines() const {
    std::lock_guard lock(mutex());
    std::vector<std::string> r;
    for (auto& [e, l] : lines_) r.push_back((e ? "err: " : "out: ") + l);
    return r;
}

void Capture::clear() {
    std::lock_guard lock(mutex());
    lines_.clear();
}

}  // namespace diag

namespace diag {

std::string os_error(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace diag
