// libavcodec's planar float samples to the interleaved 16-bit samples of the
// ATRAC9 interface: x * 32768 rounded to nearest (ties to even, as lrint in
// the default rounding mode), held to -32768 .. 32767, NaN as 0. The SSE2
// form converts eight samples of a plane at a time and gives the same values
// as the plain one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KX_ATRAC9_SSE2 1
#else
#define KX_ATRAC9_SSE2 0
#endif

namespace kxport::atrac9::detail {

inline std::int16_t toSample(float v) {
    const float scaled = v * 32768.0f;
    if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN gives silence
    if (scaled >= 32767.0f) return 32767;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// out[i * channels + c] = toSample(planes[c][i]) for i below `count`.
inline void interleavePcm16(const float* const* planes, int channels, std::size_t count, std::int16_t* out) {
    std::size_t done = 0;
#if KX_ATRAC9_SSE2
    if (channels == 1 || channels == 2) {
        // Clamping first keeps the conversion in range; NaN lanes are zeroed
        // before the clamp, which would turn them into a bound.
        const auto convert = [](const float* p) {
            const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(32768.0f));
            const __m128 number = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
            const __m128 held = _mm_min_ps(_mm_max_ps(number, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
            return _mm_cvtps_epi32(held);
        };
        for (; done + 8 <= count; done += 8) {
            const __m128i first = _mm_packs_epi32(convert(planes[0] + done), convert(planes[0] + done + 4));
            if (channels == 1) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), first);
                continue;
            }
            const __m128i second = _mm_packs_epi32(convert(planes[1] + done), convert(planes[1] + done + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm_unpacklo_epi16(first, second));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done + 8), _mm_unpackhi_epi16(first, second));
        }
    }
#endif
    const auto stride = static_cast<std::size_t>(channels);
    for (int c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        std::int16_t* to = out + c;
        for (std::size_t i = done; i < count; ++i) to[i * stride] = toSample(plane[i]);
    }
}

}  // namespace kxport::atrac9::detail
