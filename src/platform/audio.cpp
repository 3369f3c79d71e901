#include "platform/audio.hpp"

#include <array>
#include <utility>

#include "platform/backends.hpp"

namespace platform::audio {

namespace {
constexpr std::array<std::pair<SampleFormat, std::string_view>, 10> NAMES{{
    {SampleFormat::I8, "I8"},
    {SampleFormat::I16, "I16"},
    {SampleFormat::I32, "I32"},
    {SampleFormat::I64, "I64"},
    {SampleFormat::U8, "U8"},
    {SampleFormat::U16, "U16"},
    {SampleFormat::U32, "U32"},
    {SampleFormat::U64, "U64"},
    {SampleFormat::F32, "F32"},
    {SampleFormat::F64, "F64"},
}};
}  // namespace

std::string_view format_name(SampleFormat format) {
    for (const auto& [f, name] : NAMES)
        if (f == format) return name;
    return "?";
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    return 4;
}

std::optional<SampleFormat> format_from_name(std::string_view name) {
    for (const auto& [f, n] : NAMES)
        if (n == name) return f;
    return std::nullopt;
}

Audio& current() {
    [[maybe_unused]] static const bool once = Backends<Audio>::registered(
        "linux",
        []() -> Audio& {
            // Lives for the whole process.
            static Audio* pulse = make_pulse().release();
            return *pulse;
        },
        true);
    return Backends<Audio>::current();
}

}  // namespace platform::audio
