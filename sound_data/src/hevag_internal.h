// Internal: the per-sample arithmetic of the HEVAG decoder, shared by the
// decoder and its tests. Built with floating-point contraction off wherever it
// is included: the prediction rounds after every product and sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace kxport::sound::detail {

// Truncation toward zero; a prediction beyond the 32-bit range saturates there.
inline std::int32_t hevagTruncate(float prediction) {
    if (prediction >= -2147483648.0f && prediction < 2147483648.0f) [[likely]] {
        return static_cast<std::int32_t>(prediction);
    }
    return prediction > 0.0f ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

// ((h1*c0 + h2*c1) + h3*c2) + h4*c3 in single precision, truncated toward zero.
inline std::int32_t hevagPredict(const std::array<float, 4>& c, std::int32_t h1, std::int32_t h2, std::int32_t h3,
                                 std::int32_t h4) {
    return hevagTruncate(((static_cast<float>(h1) * c[0] + static_cast<float>(h2) * c[1]) +
                          static_cast<float>(h3) * c[2]) +
                         static_cast<float>(h4) * c[3]);
}

// p + delta, saturating at the 32-bit range.
inline std::int32_t hevagAdd(std::int32_t p, std::int32_t delta) {
    const std::int64_t s = std::int64_t{p} + delta;
    if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(s);
}

// The two header bytes of a 16-byte frame: byte 0 holds the shift (low
// nibble) and the predictor's low nibble (high); byte 1 the predictor's high
// bits (high nibble) and the flags (low nibble), of which 7 and above mark a
// silent frame.
inline constexpr int kHevagSilentFlags = 7;
inline int hevagShift(const std::uint8_t* frame) { return frame[0] & 0x0F; }
// The prediction filter, 0 to 127; an index beyond the table selects filter 0.
inline std::size_t hevagPredictor(const std::uint8_t* frame) {
    const int predictor = (frame[1] & 0xF0) | (frame[0] >> 4);
    return predictor > 127 ? 0 : static_cast<std::size_t>(predictor);
}
inline bool hevagIsSilent(const std::uint8_t* frame) { return (frame[1] & 0x0F) >= kHevagSilentFlags; }

// p + ((d * 4096) >> shift), the shift arithmetic; saturates at the 32-bit range.
inline std::int32_t hevagSum(std::int32_t p, int d, int shift) { return hevagAdd(p, (d * 4096) >> shift); }

}  // namespace kxport::sound::detail
