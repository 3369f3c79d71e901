#include "speech/opus.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/diag.hpp"

namespace opus_test {

// Packet records of a container after its header: the samples each packet
// decodes to with libopus (-1 for a malformed record).
std::vector<int> decode_packets(const std::vector<std::uint8_t>& c) {
    int err = 0;
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> dec(opus_decoder_create(16000, 1, &err),
                                                                      opus_decoder_destroy);
    std::vector<int> out;
    std::size_t at = 12;
    std::int16_t pcm[5760];
    while (at < c.size()) {
        if (at + 2 > c.size()) return out.push_back(-1), out;
        std::size_t len = c[at] | (c[at + 1] << 8);
        at += 2;
        if (len < 1 || len > 4000 || at + len > c.size()) return out.push_back(-1), out;
        out.push_back(opus_decode(dec.get(), &c[at], static_cast<opus_int32>(len), pcm, 5760, 0));
        at += len;
    }
    return out;
}

TEST(OpusContainer, HeaderThenOnePacketOf320SamplesPerFrame) {
    const std::vector<std::uint8_t> header = {'C', 'L', 'O', 'P', 0x01, 0x01, 0x40, 0x01, 0x80, 0x3E, 0x00, 0x00};
    struct Case {
        std::size_t samples;
        std::size_t packets;
    };
    for (Case c : {Case{1, 1}, Case{320, 1}, Case{321, 2}, Case{16000, 50}, Case{16001, 51}}) {
        std::vector<float> take(c.samples);
        for (std::size_t i = 0; i < take.size(); ++i) take[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
        diag::Capture quiet;
        auto container = opus::encode(take);
        ASSERT_TRUE(container) << c.samples;
        EXPECT_EQ(std::vector<std::uint8_t>(container->begin(), container->begin() + 12), header);
        auto packets = decode_packets(*container);
        EXPECT_EQ(packets, std::vector<int>(c.packets, 320)) << c.samples;
        EXPECT_TRUE(quiet.all_lines().empty());
    }
}

TEST(OpusContainer, EmptyTakeGivesNothingAndPrintsNothing) {
    diag::Capture lines;
    EXPECT_FALSE(opus::encode({}));
    EXPECT_TRUE(lines.all_lines().empty());
}

TEST(OpusContainer, SamplesAreClampedScaledAndTruncated) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const Case cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {0.5f, 16383},
                          {1.0f, 32767},   {-1.0f, -32767}, {0.99999f, 32766},
                          {-0.5f, -16383}, {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(opus::to_pcm16(c.in), c.out) << c.in;

    // Out-of-range input encodes like full scale.
    std::vector<float> loud(320, 1.5f), full(320, 1.0f);
    EXPECT_EQ(opus::encode(loud), opus::encode(full));
}

}  // namespace opus_test
