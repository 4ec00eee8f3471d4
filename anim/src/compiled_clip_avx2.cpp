// The compiled clips' sampler in eight AVX2 lanes (compiled_groups.h): the
// group code of compiled_lanes.inc and rotation_lanes.inc compiled for AVX2
// by pragma, over a lane type whose every operation is the single IEEE
// operation of its SSE2 counterpart on eight lanes. No FMA is enabled, so no
// multiply and add are fused, and a pose gets the bits of the four-lane form.
// Everything the pragma covers lives in namespace avx2 and is reached only
// where trig::avx2Available (fast_math_avx.cpp) says the processor has AVX2.
#include "compiled_groups.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fast_math.h"
#include "kxport/anim/compiled_clip.h"
#include "rotation_blend.h"
#include "trig_avx.h"

#if KX_ANIM_AVX_DISPATCH
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace kxport::anim::detail::avx2 {

inline constexpr int kLanes = 8;
inline constexpr int kAllLanes = 0xFF;

struct V {
    __m256 v;
};

inline V splat(float x) { return {_mm256_set1_ps(x)}; }
inline V operator+(V a, V b) { return {_mm256_add_ps(a.v, b.v)}; }
inline V operator-(V a, V b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline V operator*(V a, V b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline V operator/(V a, V b) { return {_mm256_div_ps(a.v, b.v)}; }
inline V operator^(V a, V b) { return {_mm256_xor_ps(a.v, b.v)}; }
inline V operator&(V a, V b) { return {_mm256_and_ps(a.v, b.v)}; }
inline V operator|(V a, V b) { return {_mm256_or_ps(a.v, b.v)}; }
inline V squareRoot(V a) { return {_mm256_sqrt_ps(a.v)}; }
inline V andNot(V mask, V b) { return {_mm256_andnot_ps(mask.v, b.v)}; }
// Masks are all ones or zeros, so the sign bit that blendv reads decides as the whole mask would.
inline V select(V mask, V a, V b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
inline V lessThan(V a, V b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OS)}; }
inline V lessEqual(V a, V b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OS)}; }
inline int laneBits(V mask) { return _mm256_movemask_ps(mask.v); }
inline V maskOfBits(int bits) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), lane), lane))};
}
inline V absolute(V a) { return andNot(splat(-0.0f), a); }
inline V truncateSmall(V a) { return {_mm256_cvtepi32_ps(_mm256_cvttps_epi32(a.v))}; }
inline V loadLanes(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void storeLanes(float* p, V a) { _mm256_storeu_ps(p, a.v); }
// Four floats (or lane masks) of each of a group's two blocks, lanes 0-3 from the first.
inline V loadGroup(const float* const (&p)[2]) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[0])), _mm_loadu_ps(p[1]), 1)};
}
inline V loadMaskGroup(const std::uint32_t* const (&p)[2]) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0]));
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1]));
    return {_mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(l), h, 1))};
}

// quadrantOf() of lanes.h: the masks of the quadrants k mod 4.
struct Quadrant {
    V odd, sinSign, cosSign;
};
inline Quadrant quadrantOfWhole(__m256i q) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i two = _mm256_set1_epi32(2);
    return {{_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(q, one), one))},
            {_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(q, two), 30))},
            {_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(q, one), two), 30))}};
}
inline Quadrant quadrantOf(V k) { return quadrantOfWhole(_mm256_cvttps_epi32(k.v)); }

// The value of the lanes of m0 from x0, of m1 from x1, the others from x2
// (the masks part the lanes that are used).
inline V pick3(V m0, V x0, V m1, V x1, V, V x2) { return select(m0, x0, select(m1, x1, x2)); }

inline V joined(__m128 lo, __m128 hi) { return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1)}; }

// acos4 of fast_math.h on eight lanes.
inline V acosLanes(V x) {
    V out = joined(trig::acosInRange(_mm256_castps256_ps128(x.v)), trig::acosInRange(_mm256_extractf128_ps(x.v, 1)));
    const V inRange = lessEqual(splat(0.0f), x) & lessEqual(x, splat(kAcosRange));
    if (laneBits(inRange) == kAllLanes) return out;
    float xs[8], os[8];
    storeLanes(xs, x);
    storeLanes(os, out);
    for (int i = 0; i < 8; ++i) {
        if (!trig::inAcosRange(xs[i])) os[i] = std::acos(xs[i]);
    }
    return loadLanes(os);
}

// sinCos4 of fast_math.h on eight lanes, but for the lanes beyond kTrigRange
// (and NaN), which mendBeyondTrigRange() takes.
inline void sinCosWidePolynomial(V x, V& s, V& c) {
    __m128 srLo, crLo, srHi, crHi;
    __m128i qLo, qHi;
    trig::sinCosReduced(_mm256_castps256_ps128(x.v), srLo, crLo, qLo);
    trig::sinCosReduced(_mm256_extractf128_ps(x.v, 1), srHi, crHi, qHi);
    const V sr = joined(srLo, srHi), cr = joined(crLo, crHi);
    const Quadrant q = quadrantOfWhole(_mm256_insertf128_si256(_mm256_castsi128_si256(qLo), qHi, 1));
    s = select(q.odd, cr, sr) ^ q.sinSign;
    c = select(q.odd, sr, cr) ^ q.cosSign;
}

inline V withinTrigRange(V x) { return lessEqual(absolute(x), splat(kTrigRange)); }

[[gnu::noinline, gnu::cold]] void mendBeyondTrigRange(V x, V& s, V& c) {
    float xs[8], ss[8], cs[8];
    storeLanes(xs, x);
    storeLanes(ss, s);
    storeLanes(cs, c);
    for (int i = 0; i < 8; ++i) {
        if (!trig::inTrigRange(xs[i])) {
            ss[i] = std::sin(xs[i]);
            cs[i] = std::cos(xs[i]);
        }
    }
    s = loadLanes(ss);
    c = loadLanes(cs);
}

inline void sinCosWide3(const V (&x)[3], V (&s)[3], V (&c)[3]) {
    for (int p = 0; p < 3; ++p) sinCosWidePolynomial(x[p], s[p], c[p]);
    if (laneBits(withinTrigRange(x[0]) & withinTrigRange(x[1]) & withinTrigRange(x[2])) == kAllLanes) return;
    for (int p = 0; p < 3; ++p) mendBeyondTrigRange(x[p], s[p], c[p]);
}

// The first `count` lanes as bones of BonePose layout (15 floats) from
// component vectors. Each 128-bit half of four vectors is transposed in
// place, leaving bone j's four floats in the low half of vector j and bone
// 4 + j's in the high half.
static_assert(sizeof(BonePose) == 15 * sizeof(float), "BonePose is 15 floats");
template <bool kAll>
inline void storeBonesOf(const V (&c)[16], BonePose* out, int count) {
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    for (int g = 0; g < 4; ++g) {
        const __m256 t0 = _mm256_unpacklo_ps(c[4 * g].v, c[4 * g + 1].v);
        const __m256 t1 = _mm256_unpackhi_ps(c[4 * g].v, c[4 * g + 1].v);
        const __m256 t2 = _mm256_unpacklo_ps(c[4 * g + 2].v, c[4 * g + 3].v);
        const __m256 t3 = _mm256_unpackhi_ps(c[4 * g + 2].v, c[4 * g + 3].v);
        const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                             _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
        for (int j = 0; j < 4; ++j) {
            const __m128 halves[2] = {_mm256_castps256_ps128(r[j]), _mm256_extractf128_ps(r[j], 1)};
            for (int h = 0; h < 2 && (kAll || 4 * h + j < count); ++h) {
                auto* to = reinterpret_cast<float*>(bytes + sizeof(BonePose) * static_cast<std::size_t>(4 * h + j) +
                                                    16 * static_cast<std::size_t>(g));
                if (g < 3) {
                    _mm_storeu_ps(to, halves[h]);
                } else {  // the last three floats
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_castps_si128(halves[h]));
                    _mm_store_ss(to + 2, _mm_movehl_ps(halves[h], halves[h]));
                }
            }
        }
    }
}

inline void storeBones(const V (&c)[16], BonePose* out, int count) {
    if (count == 8) return storeBonesOf<true>(c, out, count);  // the whole loop unrolled
    storeBonesOf<false>(c, out, count);
}

#include "rotation_lanes.inc"
#include "compiled_lanes.inc"

void sinCosSingle8(const float* x, float* s, float* c) {
    V sv, cv;
    sinCosSingle(loadLanes(x), sv, cv);
    storeLanes(s, sv);
    storeLanes(c, cv);
}

void sinCosWide8(const float* x, float* s, float* c) {
    const V in[3] = {loadLanes(x), loadLanes(x), loadLanes(x)};
    V sv[3], cv[3];
    sinCosWide3(in, sv, cv);
    storeLanes(s, sv[0]);
    storeLanes(c, cv[0]);
}

void acos8(const float* x, float* out) { storeLanes(out, acosLanes(loadLanes(x))); }

}  // namespace kxport::anim::detail::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
