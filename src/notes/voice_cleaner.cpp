#include "notes/voice_cleaner.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/diag.hpp"
#include "dictation/capture.hpp"

namespace notes {

namespace {
constexpr float GATE_PASS_RMS = 0.04f;   // louder microphone audio passes the gate
constexpr float FAR_SPEAKS_RMS = 0.01f;  // louder far-end audio holds the gate
constexpr std::uint64_t HOLD_MS = 250;
constexpr float HEARD = 0.0001f;
}  // namespace

float VoiceCleaner::step(float x) {
    float dc = 0.995f * dc_ + (x - x_prev_);
    x_prev_ = x;
    dc_prev_ = dc_;
    dc_ = dc;
    float h1 = coef_ * ((h1_ + dc_) - dc_prev_);
    h1_prev_ = h1_;
    h1_ = h1;
    float h2 = coef_ * ((h2_ + h1_) - h1_prev_);
    h2_ = h2;
    float a = std::fabs(h2);
    env_ = env_ + (a - env_) * (a > env_ ? 0.35f : 0.02f);
    floor_ = floor_ + (env_ - floor_) * (env_ > floor_ ? 0.0004f : 0.02f);
    float open = std::min(env_ / (std::max(floor_, 0.000001f) * 2.6f), 1.0f);
    gain_ = gain_ + ((open * (0.82f * open) + 0.18f) - gain_) * 0.25f;
    return h2 * gain_;
}

void to_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out) {
    out.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        std::int16_t v = std::isnan(s) ? 0 : static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
}

std::vector<std::uint8_t> to_pcm16(std::span<const float> samples) {
    std::vector<std::uint8_t> out;
    to_pcm16(samples, out);
    return out;
}

float rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

bool DuplexGate::mutes(float cleaned_rms) const {
    return armed.load(std::memory_order_relaxed) && elapsed_ms() < hold_until_ms.load(std::memory_order_relaxed) &&
           !(cleaned_rms > GATE_PASS_RMS);
}

Feed feed_of(soniox::SonioxSession session) {
    return [session](std::span<const std::uint8_t> pcm) { session.feed(pcm); };
}

MicChannel::MicChannel(std::shared_ptr<PcmBuffer> pcm, std::shared_ptr<DuplexGate> gate, Feed you)
    : pcm_(std::move(pcm)), gate_(std::move(gate)), you_(std::move(you)) {
    scratch_.reserve(2048);
    bytes_.reserve(4096);
}

void MicChannel::on_mic_audio(std::span<const float> block) {
    scratch_.assign(block.begin(), block.end());
    cleaner_.run(scratch_);
    to_pcm16(scratch_, bytes_);
    {
        std::lock_guard lock(pcm_->mutex);
        pcm_->bytes.insert(pcm_->bytes.end(), bytes_.begin(), bytes_.end());
    }
    if (!scratch_.empty() && gate_->mutes(rms(scratch_))) {
        std::fill(scratch_.begin(), scratch_.end(), 0.0f);
        to_pcm16(scratch_, bytes_);
    }
    you_(bytes_);
}

FarChannel::FarChannel(std::shared_ptr<DuplexGate> gate, std::shared_ptr<TapCounters> tap,
                       std::shared_ptr<PcmBuffer> pcm, Feed them)
    : gate_(std::move(gate)), tap_(std::move(tap)), pcm_(std::move(pcm)), them_(std::move(them)) {
    scratch_.reserve(2048);
    bytes_.reserve(4096);
}

void FarChannel::on_far_audio(std::span<const float> block) {
    if (block.empty()) return;
    if (rms(block) > FAR_SPEAKS_RMS)
        gate_->hold_until_ms.store(gate_->elapsed_ms() + HOLD_MS, std::memory_order_relaxed);
    tap_->frames.fetch_add(1, std::memory_order_relaxed);
    if (!tap_->heard.load(std::memory_order_relaxed) &&
        std::any_of(block.begin(), block.end(), [](float s) { return std::fabs(s) > HEARD; }))
        tap_->heard.store(true, std::memory_order_relaxed);
    scratch_.assign(block.begin(), block.end());
    cleaner_.run(scratch_);
    to_pcm16(scratch_, bytes_);
    {
        std::lock_guard lock(pcm_->mutex);
        pcm_->bytes.insert(pcm_->bytes.end(), bytes_.begin(), bytes_.end());
    }
    them_(bytes_);
}

void mic_thread(std::string device, std::shared_ptr<PcmBuffer> pcm, std::shared_ptr<DuplexGate> gate,
                soniox::SonioxSession you, std::future<void> stop,
                std::shared_ptr<std::promise<std::expected<void, std::string>>> ready) {
    auto channel = std::make_shared<MicChannel>(std::move(pcm), std::move(gate), feed_of(std::move(you)));
    std::optional<std::string> preferred;
    if (!device.empty()) preferred = device;
    auto live = capture::stream(preferred, [channel](std::span<const float> block) { channel->on_mic_audio(block); });
    if (!live) {
        ready->set_value(std::unexpected("Couldn't open the microphone: " + live.error()));
        return;
    }
    ready->set_value({});
    ready.reset();
    try {
        stop.wait();
        stop.get();
    } catch (const std::future_error&) {
        // The sending end was let go: the same as a stop.
    }
    if (live->stream) (void)live->stream->pause();
    live->stream.reset();
    diag::out("[notes] capture thread exiting — mic released");
}

}  // namespace notes
