// HEVAG ADPCM decoding: 16-byte frames of 28 four-bit samples with a shift and
// one of 128 four-tap prediction filters, decoded to signed 16-bit PCM.
// Pure functions but for the failure record; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxport/sound_data/failure.h"

namespace kxport::sound {

inline constexpr std::size_t kHevagFrameBytes = 16;
inline constexpr std::size_t kHevagFrameSamples = 28;

// Prediction filters (c0, c1, c2, c3); c0 weighs the most recent earlier sample.
extern const std::array<std::array<float, 4>, 128> hevagCoefficients;

// Samples that decodeHevag yields for `byteCount` bytes of `channelCount`
// interleaved channels: channelCount * F * 28, F = byteCount / 16 / channelCount.
std::size_t hevagSampleCount(std::size_t byteCount, int channelCount);

// Decodes `byteCount` bytes of frames at `frames` (frame f of channel c is frame
// f * channelCount + c) into `out`, replacing its content with interleaved
// samples. Trailing bytes and an incomplete set of channel frames are ignored;
// a channelCount below 1 yields no samples. The prediction runs in single
// precision with a rounding after every product and sum; a prediction or a
// sample beyond the 32-bit range saturates there (the history is otherwise
// kept unclamped), and output samples are clamped to 16 bits. Allocates
// nothing but the storage of `out`, and none when `out` already has room.
// Returns true; false, with `out` left empty, when that storage cannot be had:
// FailureKind::outOfMemory and "out of memory" go into `failure` (when given)
// and SDL's error (failure.h). Throws nothing.
bool decodeHevag(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::vector<std::int16_t>& out,
                 Failure* failure = nullptr) noexcept;

}  // namespace kxport::sound
