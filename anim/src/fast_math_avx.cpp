// The AVX forms of sinCos4 and acos4 (fast_math.h): the same double-precision
// operations in the same order on four lanes at once instead of two pairs, so
// they give the same bits as the SSE2 and the portable forms. Compiled for AVX
// by function attribute only; fast_math.h calls them where the processor and
// the system have AVX (no FMA is enabled, so no operation is fused).
#include "fast_math.h"

#if KX_ANIM_AVX_DISPATCH
#include <immintrin.h>

namespace kxport::anim::detail::trig {

namespace {

bool detectAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

}  // namespace

extern const bool avxAvailable = detectAvx();

namespace {

__attribute__((target("avx"), always_inline)) inline void sinCos4Kernel(const float* xs, float* s, float* c) {
    const __m128 v = _mm_loadu_ps(xs);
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
    const __m128 sr = _mm256_cvtpd_ps(sd);
    const __m128 cr = _mm256_cvtpd_ps(cd);
    const __m128i q = _mm256_cvtpd_epi32(k);
    __m128 sv, cv;
    quadrant(q, sr, cr, sv, cv);
    _mm_storeu_ps(s, sv);
    _mm_storeu_ps(c, cv);
    outsideTrigRange(v, xs, s, c);
}

}  // namespace

__attribute__((target("avx"))) void sinCos4Avx(const float* x, float* s, float* c) { sinCos4Kernel(x, s, c); }

__attribute__((target("avx"))) void sinCos12Avx(const float* x, float* s, float* c) {
    sinCos4Kernel(x, s, c);
    sinCos4Kernel(x + 4, s + 4, c + 4);
    sinCos4Kernel(x + 8, s + 8, c + 8);
}

__attribute__((target("avx"))) void acos4Avx(const float* xs, float* out) {
    const __m128 v = _mm_loadu_ps(xs);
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
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_or_pd(_mm256_and_pd(low, resultLow), _mm256_andnot_pd(low, resultHigh))));
    outsideAcosRange(v, xs, out);
}

}  // namespace kxport::anim::detail::trig

#endif
