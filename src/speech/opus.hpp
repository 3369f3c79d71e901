// The upload container of a finished take: a 12-byte header ("CLOP", version
// 1, mono, 320 samples per frame, 16000 Hz) followed by one record per Opus
// packet (a little-endian 16-bit length, then the packet). The account
// service reads this layout, so it is fixed byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace opus {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int FRAME_SAMPLES = 320;  // 20 ms
inline constexpr int BITRATE = 64000;
// The encoder's search effort (libopus: 0..10, default 9). At 64 kbit/s the
// speech is coded with room to spare at any effort (the decoded take is as
// close to the input at 1 as at 9), while the default effort costs about
// four times as long, and the whole take is encoded after the key is
// released, before the upload can start.
inline constexpr int COMPLEXITY = 1;
inline constexpr std::size_t MAX_PACKET = 4000;
inline constexpr std::uint8_t HEADER[12] = {'C', 'L', 'O', 'P', 0x01, 0x01, 0x40, 0x01, 0x80, 0x3E, 0x00, 0x00};

// A sample as a signed 16-bit value: clamped to -1..1, times 32767,
// truncated toward zero.
std::int16_t to_pcm16(float sample);

// The container for 16 kHz mono samples, or nothing when the take cannot be
// encoded (an empty take, silently; an encoder failure, with one "[opus] "
// line on standard error). Each call has an encoder of its own.
std::optional<std::vector<std::uint8_t>> encode(std::span<const float> samples);

}  // namespace opus
