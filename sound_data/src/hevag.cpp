#include "sound_data/hevag.h"

#include <cstdint>

#include "hevag_internal.h"

// The prediction's rounding after every product and sum is part of the format:
// this file is built with floating-point contraction off (see CMakeLists.txt).
// In C++20 >> of a negative value is an arithmetic shift.

namespace sound {
namespace {

constexpr int kSilentFlag = 7;

std::int16_t clamp16(std::int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<std::int16_t>(v);
}

struct History {
    std::int32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;
};

// Decodes one frame; store(k, sample) receives its 28 samples in order.
template <typename Store>
void decodeFrame(const std::uint8_t* frame, History& h, Store&& store) {
    const int shift = frame[0] & 0x0F;
    const int flag = frame[1] & 0x0F;
    int predictor = (frame[1] & 0xF0) | (frame[0] >> 4);
    if (predictor > 127) predictor = 0;
    if (flag >= kSilentFlag) {
        for (std::size_t k = 0; k < kHevagFrameSamples; ++k) store(k, 0);
        h = History{};
        return;
    }
    const auto& c = hevagCoefficients[static_cast<std::size_t>(predictor)];
    for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
        const int byte = frame[2 + k / 2];
        int d = (k & 1) != 0 ? byte >> 4 : byte & 0x0F;
        if (d >= 8) d -= 16;
        const std::int32_t s = detail::hevagSum(detail::hevagPredict(c, h.h1, h.h2, h.h3, h.h4), d, shift);
        store(k, clamp16(s));
        h.h4 = h.h3;
        h.h3 = h.h2;
        h.h2 = h.h1;
        h.h1 = s;
    }
}

std::size_t framesPerChannel(std::size_t byteCount, int channelCount) {
    if (channelCount < 1) return 0;
    return byteCount / kHevagFrameBytes / static_cast<std::size_t>(channelCount);
}

template <typename Write>
void decodeAll(const std::uint8_t* frames, std::size_t byteCount, int channelCount, Write&& write) {
    const std::size_t perChannel = framesPerChannel(byteCount, channelCount);
    const auto channels = static_cast<std::size_t>(channelCount > 0 ? channelCount : 0);
    for (std::size_t c = 0; c < channels; ++c) {
        History history;
        for (std::size_t f = 0; f < perChannel; ++f) {
            const std::uint8_t* frame = frames + (f * channels + c) * kHevagFrameBytes;
            const std::size_t base = f * kHevagFrameSamples;
            decodeFrame(frame, history, [&](std::size_t k, std::int16_t v) { write((base + k) * channels + c, v); });
        }
    }
}

}  // namespace

std::size_t hevagSampleCount(std::size_t byteCount, int channelCount) {
    return framesPerChannel(byteCount, channelCount) * static_cast<std::size_t>(channelCount) * kHevagFrameSamples;
}

void decodeHevag(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::vector<std::int16_t>& out) {
    out.assign(hevagSampleCount(byteCount, channelCount), 0);
    std::int16_t* samples = out.data();
    decodeAll(frames, byteCount, channelCount, [samples](std::size_t i, std::int16_t v) { samples[i] = v; });
}

void decodeHevagLE(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::uint8_t* out) {
    decodeAll(frames, byteCount, channelCount, [out](std::size_t i, std::int16_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    });
}

}  // namespace sound
