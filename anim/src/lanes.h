// Four float lanes: SSE2 registers where the target has them, plain arrays
// elsewhere. Every operation is the single IEEE operation of its name, lane by
// lane, so both forms give the same bits. Masks are lanes of all ones or zeros.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_math.h"

namespace kxport::anim::detail {

#if KX_ANIM_SSE2
struct F4 {
    __m128 v;
};
inline F4 load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 squareRoot(F4 a) { return {_mm_sqrt_ps(a.v)}; }
// std::max(0.0f, a): a when 0 < a, else +0 (also for NaN).
inline F4 maxWithZero(F4 a) { return {_mm_max_ps(a.v, _mm_setzero_ps())}; }
inline F4 operator^(F4 a, F4 b) { return {_mm_xor_ps(a.v, b.v)}; }
inline F4 operator&(F4 a, F4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline F4 operator|(F4 a, F4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline F4 andNot(F4 mask, F4 b) { return {_mm_andnot_ps(mask.v, b.v)}; }  // ~mask & b
inline F4 select(F4 mask, F4 a, F4 b) { return {trig::select(mask.v, a.v, b.v)}; }
inline F4 lessThan(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline F4 lessEqual(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline F4 equal(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline int laneBits(F4 mask) { return _mm_movemask_ps(mask.v); }
inline F4 loadMask(const std::uint32_t* p) { return {_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))}; }
inline F4 maskOfBits(int bits) {
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), _mm_setr_epi32(1, 2, 4, 8)),
                                             _mm_setr_epi32(1, 2, 4, 8)))};
}
// Truncation toward zero of lanes below 2^31 in magnitude.
inline F4 truncateSmall(F4 a) { return {_mm_cvtepi32_ps(_mm_cvttps_epi32(a.v))}; }
#else
struct F4 {
    float v[4];
};
template <typename Op>
inline F4 map2(F4 a, F4 b, Op op) {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = op(a.v[i], b.v[i]);
    return r;
}
inline std::uint32_t bitsOf(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline float floatOf(std::uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline float maskLane(bool on) { return floatOf(on ? 0xFFFFFFFFu : 0u); }
inline F4 load4(const float* p) {
    F4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline void store4(float* p, F4 a) { std::memcpy(p, a.v, sizeof a.v); }
inline F4 splat(float x) { return {{x, x, x, x}}; }
inline F4 operator+(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return x + y; }); }
inline F4 operator-(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return x - y; }); }
inline F4 operator*(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return x * y; }); }
inline F4 operator/(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return x / y; }); }
inline F4 squareRoot(F4 a) { return map2(a, a, [](float x, float) { return std::sqrt(x); }); }
inline F4 maxWithZero(F4 a) { return map2(a, a, [](float x, float) { return 0.0f < x ? x : 0.0f; }); }
inline F4 operator^(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return floatOf(bitsOf(x) ^ bitsOf(y)); }); }
inline F4 operator&(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return floatOf(bitsOf(x) & bitsOf(y)); }); }
inline F4 operator|(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return floatOf(bitsOf(x) | bitsOf(y)); }); }
inline F4 andNot(F4 mask, F4 b) { return map2(mask, b, [](float m, float y) { return floatOf(~bitsOf(m) & bitsOf(y)); }); }
inline F4 select(F4 mask, F4 a, F4 b) { return (mask & a) | andNot(mask, b); }
inline F4 lessThan(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return maskLane(x < y); }); }
inline F4 lessEqual(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return maskLane(x <= y); }); }
inline F4 equal(F4 a, F4 b) { return map2(a, b, [](float x, float y) { return maskLane(x == y); }); }
inline int laneBits(F4 mask) {
    int bits = 0;
    for (int i = 0; i < 4; ++i) bits |= (bitsOf(mask.v[i]) >> 31) != 0 ? (1 << i) : 0;
    return bits;
}
inline F4 maskOfBits(int bits) { return {{maskLane(bits & 1), maskLane(bits & 2), maskLane(bits & 4), maskLane(bits & 8)}}; }
inline F4 loadMask(const std::uint32_t* p) {
    F4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline F4 truncateSmall(F4 a) {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = static_cast<float>(static_cast<std::int32_t>(a.v[i]));
    return r;
}
#endif

#if KX_ANIM_SSE2
// Rows a, b, c, d become columns: afterwards a holds the first lane of each.
inline void transpose4(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
#else
inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
    F4* rows[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            const float x = rows[i]->v[j];
            rows[i]->v[j] = rows[j]->v[i];
            rows[j]->v[i] = x;
        }
    }
}
#endif

// What the quadrant k mod 4 of whole numbers k does to a sine and cosine
// computed on the reduced angle: `odd` lanes (k mod 4 of 1 or 3) swap them,
// and the sign bits negate the sine (2 or 3) and the cosine (1 or 2). Lanes
// whose k is not a whole number below 2^31 in magnitude get some masks.
struct Quadrant {
    F4 odd, sinSign, cosSign;
};
#if KX_ANIM_SSE2
inline Quadrant quadrantOf(F4 k) {
    const __m128i q = _mm_cvttps_epi32(k.v);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i two = _mm_set1_epi32(2);
    return {{_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(q, one), one))},
            {_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(q, two), 30))},
            {_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(q, one), two), 30))}};
}
#else
inline Quadrant quadrantOf(F4 k) {
    // k mod 4 from exact float arithmetic.
    const F4 quarter = k * splat(0.25f);
    const F4 whole = truncateSmall(quarter);
    const F4 q = k - splat(4.0f) * select(lessThan(quarter, whole), whole - splat(1.0f), whole);
    return {equal(q, splat(1.0f)) | equal(q, splat(3.0f)), lessEqual(splat(2.0f), q) & splat(-0.0f),
            (equal(q, splat(1.0f)) | equal(q, splat(2.0f))) & splat(-0.0f)};
}
#endif

// The first `bytes` (at most 16) bytes of the four lanes, stored at `to`.
inline void storeBytes(void* to, F4 a, std::size_t bytes) {
    float lanes[4];
    store4(lanes, a);
    std::memcpy(to, lanes, bytes);
}

inline F4 absolute(F4 a) { return andNot(splat(-0.0f), a); }

// The names the lane-width-independent code (rotation_lanes.inc) uses.
inline F4 loadLanes(const float* p) { return load4(p); }
inline void storeLanes(float* p, F4 a) { store4(p, a); }

}  // namespace kxport::anim::detail
