// The AVX bodies of the sampler's double-precision sine, cosine and arc
// cosine (fast_math.h): the operations of the SSE2 forms on four lanes at
// once, so they give the same bits. For the translation units compiled for
// AVX by function attribute or pragma (fast_math_avx.cpp,
// compiled_clip_avx2.cpp); nothing here may be called where the processor
// lacks AVX. No FMA is enabled, so no operation is fused.
#pragma once

#include "fast_math.h"

#if KX_ANIM_AVX_DISPATCH
#include <immintrin.h>

namespace kxport::anim::detail::trig {

// Sine and cosine of the four angles reduced by pi/2 (sr, cr) and the
// quadrants q, before quadrant() picks and signs them.
__attribute__((target("avx"), always_inline)) inline void sinCosReduced(__m128 v, __m128& sr, __m128& cr, __m128i& q) {
    const __m256d x = _mm256_cvtps_pd(v);
    const __m256d magic = _mm256_set1_pd(kRoundMagic);
    const __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kTwoOverPi)), magic), magic);
    const __m256d r =
        _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kPio2Hi))), _mm256_mul_pd(k, _mm256_set1_pd(kPio2Lo)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d ps = _mm256_add_pd(_mm256_set1_pd(kS2), _mm256_mul_pd(r2, _mm256_set1_pd(kS3)));
    ps = _mm256_add_pd(_mm256_set1_pd(kS1), _mm256_mul_pd(r2, ps));
    const __m256d sd = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r2), ps));
    __m256d pc = _mm256_add_pd(_mm256_set1_pd(kC3), _mm256_mul_pd(r2, _mm256_set1_pd(kC4)));
    pc = _mm256_add_pd(_mm256_set1_pd(kC2), _mm256_mul_pd(r2, pc));
    pc = _mm256_add_pd(_mm256_set1_pd(kC1), _mm256_mul_pd(r2, pc));
    const __m256d cd = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r2, pc));
    sr = _mm256_cvtpd_ps(sd);
    cr = _mm256_cvtpd_ps(cd);
    q = _mm256_cvtpd_epi32(k);
}

// The arc cosine of four lanes, right on 0 to kAcosRange (outsideAcosRange()
// mends the others).
__attribute__((target("avx"), always_inline)) inline __m128 acosInRange(__m128 v) {
    const __m256d x = _mm256_cvtps_pd(v);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d low = _mm256_cmp_pd(x, half, _CMP_LE_OS);
    const __m256d zLow = _mm256_mul_pd(x, x);
    const __m256d zHigh = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), x), half);
    const __m256d z = _mm256_or_pd(_mm256_and_pd(low, zLow), _mm256_andnot_pd(low, zHigh));
    __m256d p = _mm256_add_pd(_mm256_set1_pd(kP4), _mm256_mul_pd(z, _mm256_set1_pd(kP5)));
    p = _mm256_add_pd(_mm256_set1_pd(kP3), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(kP2), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(kP1), _mm256_mul_pd(z, p));
    p = _mm256_mul_pd(z, _mm256_add_pd(_mm256_set1_pd(kP0), _mm256_mul_pd(z, p)));
    __m256d q = _mm256_add_pd(_mm256_set1_pd(kQ3), _mm256_mul_pd(z, _mm256_set1_pd(kQ4)));
    q = _mm256_add_pd(_mm256_set1_pd(kQ2), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(kQ1), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, q));
    const __m256d ratio = _mm256_div_pd(p, q);
    const __m256d resultLow = _mm256_sub_pd(_mm256_set1_pd(kPio2), _mm256_add_pd(x, _mm256_mul_pd(x, ratio)));
    const __m256d sq = _mm256_sqrt_pd(z);
    const __m256d resultHigh = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_add_pd(sq, _mm256_mul_pd(sq, ratio)));
    return _mm256_cvtpd_ps(_mm256_or_pd(_mm256_and_pd(low, resultLow), _mm256_andnot_pd(low, resultHigh)));
}

}  // namespace kxport::anim::detail::trig

#endif
