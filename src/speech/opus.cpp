#include "speech/opus.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/diag.hpp"

namespace opus {

std::int16_t to_pcm16(float sample) {
    // NaN compares false both ways and would survive the clamp; it is silence.
    float s = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
    float scaled = std::trunc(s * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::optional<std::vector<std::uint8_t>> encode(std::span<const float> samples) {
    if (samples.empty()) return std::nullopt;

    int err = OPUS_OK;
    std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> enc(
        opus_encoder_create(SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &err), opus_encoder_destroy);
    if (err != OPUS_OK || !enc) {
        diag::err(std::string("[opus] encoder unavailable (") + opus_strerror(err) +
                  ") \xE2\x80\x94 falling back to WAV");
        return std::nullopt;
    }
    if (int rc = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(BITRATE)); rc != OPUS_OK)
        diag::err(std::string("[opus] could not set 64000 bit/s (") + opus_strerror(rc) +
                  ") \xE2\x80\x94 using the encoder default");
    // A value in range is always taken; the encoder's default effort would do as well.
    (void)opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(COMPLEXITY));

    std::size_t frames = (samples.size() + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
    std::vector<std::uint8_t> out;
    out.reserve(frames * 180 + sizeof(HEADER));
    out.insert(out.end(), std::begin(HEADER), std::end(HEADER));

    std::int16_t pcm[FRAME_SAMPLES];
    unsigned char packet[MAX_PACKET];
    for (std::size_t f = 0; f < frames; ++f) {
        std::size_t start = f * FRAME_SAMPLES;
        std::size_t n = std::min<std::size_t>(FRAME_SAMPLES, samples.size() - start);
        for (std::size_t i = 0; i < n; ++i) pcm[i] = to_pcm16(samples[start + i]);
        std::fill(pcm + n, pcm + FRAME_SAMPLES, std::int16_t{0});
        opus_int32 len = opus_encode(enc.get(), pcm, FRAME_SAMPLES, packet, static_cast<opus_int32>(MAX_PACKET));
        if (len < 0) {
            diag::err(std::string("[opus] encode failed mid-clip (") + opus_strerror(len) +
                      ") \xE2\x80\x94 falling back to WAV");
            return std::nullopt;
        }
        if (len == 0) continue;
        out.push_back(static_cast<std::uint8_t>(len & 0xFF));
        out.push_back(static_cast<std::uint8_t>((len >> 8) & 0xFF));
        out.insert(out.end(), packet, packet + len);
    }
    if (out.size() == sizeof(HEADER)) {
        diag::err("[opus] encoder produced no packets \xE2\x80\x94 falling back to WAV");
        return std::nullopt;
    }
    return out;
}

}  // namespace opus
