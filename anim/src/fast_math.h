// Batched sine, cosine and arc cosine of four floats for the pose sampler.
//
// Each result is within 1 ulp of the true value of the function at the float
// given (tests/anim/trig_exhaustive_test.cpp checks every float of the ranges
// below against double precision). Inside those ranges the value is computed
// in double precision from a two-part reduction by pi/2 and polynomials whose
// error is far below a float ulp, then rounded once to float; outside them
// (and for NaN) the C library's float functions are used, lane by lane.
// The AVX, SSE2 and portable paths run the same double-precision operations
// in the same order, so every build gives the same bits on every processor.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KX_ANIM_SSE2 1
#include <emmintrin.h>
#else
#define KX_ANIM_SSE2 0
#endif

namespace kxport::anim::detail {

// |x| <= kTrigRange: sine and cosine from the polynomials.
inline constexpr float kTrigRange = 256.0f;
// 0 <= x <= kAcosRange: arc cosine from the rational approximation. The
// sampler's spherical interpolation only asks below 0.9995.
inline constexpr float kAcosRange = 0.9995f;

namespace trig {

// k * kPio2Hi is exact for |k| < 2^9 (the hi part has 44 significant bits).
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
inline constexpr double kPio2Hi = 0x1.921fb54442c00p+0;
inline constexpr double kPio2Lo = 0x1.18469898cc517p-44;
inline constexpr double kPio2 = 0x1.921fb54442d18p+0;
inline constexpr double kRoundMagic = 0x1.8p52;  // adding it rounds to a whole number

// Minimax polynomials on |r| <= pi/4, fitted for this sampler (weighted
// Remez exchange on the relative error): the sine to r^7 within 2^-28 of the
// result, the cosine to r^8 within 2^-33; a sixteenth of a float ulp at most.
inline constexpr double kS1 = -0.16666654605911413, kS2 = 0.0083321605267988284, kS3 = -0.00019515250643454835;
inline constexpr double kC1 = -0.49999999753433416, kC2 = 0.041666622683266735, kC3 = -0.0013886682788607902,
                        kC4 = 2.4379838459549415e-05;

// asin(x) = x + x * R(x^2) on |x| <= 0.5, R(z) = z * P(z) / Q(z) (the classic
// rational approximation, accurate to double precision).
inline constexpr double kP0 = 1.66666666666666657415e-01, kP1 = -3.25565818622400915405e-01,
                        kP2 = 2.01212532134862925881e-01, kP3 = -4.00555345006794114027e-02,
                        kP4 = 7.91534994289814532176e-04, kP5 = 3.47933107596021167570e-05;
inline constexpr double kQ1 = -2.40339491173441421878e+00, kQ2 = 2.02094576023350569471e+00,
                        kQ3 = -6.88283971605453293030e-01, kQ4 = 7.70381505559019352791e-02;

inline bool inTrigRange(float x) { return std::fabs(x) <= kTrigRange; }
inline bool inAcosRange(float x) { return x >= 0.0f && x <= kAcosRange; }

// One lane of the portable path; the SSE2 path below mirrors it operation by operation.
inline void sinCosLane(float xf, float& s, float& c) {
    const double x = xf;
    const double k = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
    const double r = (x - k * kPio2Hi) - k * kPio2Lo;
    const double r2 = r * r;
    const double sr = r + r * r2 * (kS1 + r2 * (kS2 + r2 * kS3));
    const double cr = 1.0 + r2 * (kC1 + r2 * (kC2 + r2 * (kC3 + r2 * kC4)));
    const float sf = static_cast<float>(sr);
    const float cf = static_cast<float>(cr);
    const int q = static_cast<int>(k) & 3;
    const float sinX = (q & 1) ? cf : sf;
    const float cosX = (q & 1) ? sf : cf;
    s = (q & 2) ? -sinX : sinX;
    c = ((q + 1) & 2) ? -cosX : cosX;
}

inline float acosLane(float xf) {
    const double x = xf;
    const double z = x <= 0.5 ? x * x : (1.0 - x) * 0.5;
    const double p = z * (kP0 + z * (kP1 + z * (kP2 + z * (kP3 + z * (kP4 + z * kP5)))));
    const double q = 1.0 + z * (kQ1 + z * (kQ2 + z * (kQ3 + z * kQ4)));
    const double ratio = p / q;
    if (x <= 0.5) return static_cast<float>(kPio2 - (x + x * ratio));
    const double sq = std::sqrt(z);
    return static_cast<float>(2.0 * (sq + sq * ratio));
}

#if KX_ANIM_SSE2
inline void sinCosPair(__m128d x, __m128& sr, __m128& cr, __m128i& k32) {
    const __m128d magic = _mm_set1_pd(kRoundMagic);
    const __m128d k = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kTwoOverPi)), magic), magic);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(kPio2Hi))), _mm_mul_pd(k, _mm_set1_pd(kPio2Lo)));
    const __m128d r2 = _mm_mul_pd(r, r);
    __m128d ps = _mm_add_pd(_mm_set1_pd(kS2), _mm_mul_pd(r2, _mm_set1_pd(kS3)));
    ps = _mm_add_pd(_mm_set1_pd(kS1), _mm_mul_pd(r2, ps));
    const __m128d sd = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2), ps));
    __m128d pc = _mm_add_pd(_mm_set1_pd(kC3), _mm_mul_pd(r2, _mm_set1_pd(kC4)));
    pc = _mm_add_pd(_mm_set1_pd(kC2), _mm_mul_pd(r2, pc));
    pc = _mm_add_pd(_mm_set1_pd(kC1), _mm_mul_pd(r2, pc));
    const __m128d cd = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(r2, pc));
    sr = _mm_cvtpd_ps(sd);
    cr = _mm_cvtpd_ps(cd);
    k32 = _mm_cvtpd_epi32(k);
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Picks and signs the sine and cosine of the reduced angles by the quadrant q.
inline void quadrant(__m128i q, __m128 sr, __m128 cr, __m128& s, __m128& c) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i two = _mm_set1_epi32(2);
    const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(q, one), one));
    const __m128 sinX = select(swap, cr, sr);
    const __m128 cosX = select(swap, sr, cr);
    // Bit 1 of q (of q + 1 for the cosine) moved to the float sign bit.
    const __m128i sinSign = _mm_slli_epi32(_mm_and_si128(q, two), 30);
    const __m128i cosSign = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(q, one), two), 30);
    s = _mm_xor_ps(sinX, _mm_castsi128_ps(sinSign));
    c = _mm_xor_ps(cosX, _mm_castsi128_ps(cosSign));
}

inline void sinCos4Sse(__m128 x, __m128& s, __m128& c) {
    __m128 sLo, cLo, sHi, cHi;
    __m128i kLo, kHi;
    sinCosPair(_mm_cvtps_pd(x), sLo, cLo, kLo);
    sinCosPair(_mm_cvtps_pd(_mm_movehl_ps(x, x)), sHi, cHi, kHi);
    quadrant(_mm_unpacklo_epi64(kLo, kHi), _mm_movelh_ps(sLo, sHi), _mm_movelh_ps(cLo, cHi), s, c);
}

// The lanes beyond kTrigRange (and NaN) from the C library.
inline void outsideTrigRange(__m128 v, const float* x, float* s, float* c) {
    const __m128 inRange = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(kTrigRange));
    if (_mm_movemask_ps(inRange) == 0xF) return;
    for (int i = 0; i < 4; ++i) {
        if (!inTrigRange(x[i])) {
            s[i] = std::sin(x[i]);
            c[i] = std::cos(x[i]);
        }
    }
}

// The lanes outside [0, kAcosRange] (and NaN) from the C library.
inline void outsideAcosRange(__m128 v, const float* x, float* out) {
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), _mm_cmple_ps(v, _mm_set1_ps(kAcosRange)));
    if (_mm_movemask_ps(inRange) == 0xF) return;
    for (int i = 0; i < 4; ++i) {
        if (!inAcosRange(x[i])) out[i] = std::acos(x[i]);
    }
}

inline __m128d acosPair(__m128d x) {
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d low = _mm_cmple_pd(x, half);
    const __m128d zLow = _mm_mul_pd(x, x);
    const __m128d zHigh = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), x), half);
    const __m128d z = _mm_or_pd(_mm_and_pd(low, zLow), _mm_andnot_pd(low, zHigh));
    __m128d p = _mm_add_pd(_mm_set1_pd(kP4), _mm_mul_pd(z, _mm_set1_pd(kP5)));
    p = _mm_add_pd(_mm_set1_pd(kP3), _mm_mul_pd(z, p));
    p = _mm_add_pd(_mm_set1_pd(kP2), _mm_mul_pd(z, p));
    p = _mm_add_pd(_mm_set1_pd(kP1), _mm_mul_pd(z, p));
    p = _mm_mul_pd(z, _mm_add_pd(_mm_set1_pd(kP0), _mm_mul_pd(z, p)));
    __m128d q = _mm_add_pd(_mm_set1_pd(kQ3), _mm_mul_pd(z, _mm_set1_pd(kQ4)));
    q = _mm_add_pd(_mm_set1_pd(kQ2), _mm_mul_pd(z, q));
    q = _mm_add_pd(_mm_set1_pd(kQ1), _mm_mul_pd(z, q));
    q = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, q));
    const __m128d ratio = _mm_div_pd(p, q);
    const __m128d resultLow = _mm_sub_pd(_mm_set1_pd(kPio2), _mm_add_pd(x, _mm_mul_pd(x, ratio)));
    const __m128d sq = _mm_sqrt_pd(z);
    const __m128d resultHigh = _mm_mul_pd(_mm_set1_pd(2.0), _mm_add_pd(sq, _mm_mul_pd(sq, ratio)));
    return _mm_or_pd(_mm_and_pd(low, resultLow), _mm_andnot_pd(low, resultHigh));
}

// AVX forms (fast_math_avx.cpp): the same operations on four lanes at once,
// used where the processor and the system have AVX. avxAvailable is false
// until static initialisation has run, so early callers take the SSE2 form.
#if defined(__GNUC__) && !defined(__AVX__)
#define KX_ANIM_AVX_DISPATCH 1
extern const bool avxAvailable;
// AVX2: the compiled clips' eight-lane form (compiled_groups.h), also false
// until static initialisation has run.
extern const bool avx2Available;
void sinCos4Avx(const float* x, float* s, float* c);
void sinCos12Avx(const float* x, float* s, float* c);
void acos4Avx(const float* x, float* out);
#endif
#endif
#ifndef KX_ANIM_AVX_DISPATCH
#define KX_ANIM_AVX_DISPATCH 0
#endif

}  // namespace trig

// s[i] = sin x[i], c[i] = cos x[i] for four lanes. The arrays may not overlap.
inline void sinCos4(const float* x, float* s, float* c) {
#if KX_ANIM_SSE2
#if KX_ANIM_AVX_DISPATCH
    if (trig::avxAvailable) return trig::sinCos4Avx(x, s, c);
#endif
    const __m128 v = _mm_loadu_ps(x);
    __m128 sv, cv;
    trig::sinCos4Sse(v, sv, cv);
    _mm_storeu_ps(s, sv);
    _mm_storeu_ps(c, cv);
    trig::outsideTrigRange(v, x, s, c);
#else
    for (int i = 0; i < 4; ++i) {
        if (trig::inTrigRange(x[i])) {
            trig::sinCosLane(x[i], s[i], c[i]);
        } else {
            s[i] = std::sin(x[i]);
            c[i] = std::cos(x[i]);
        }
    }
#endif
}

// sinCos4 on three groups of four: x[0..11] to s[0..11] and c[0..11], in one
// call where the AVX form serves.
inline void sinCos12(const float* x, float* s, float* c) {
#if KX_ANIM_AVX_DISPATCH
    if (trig::avxAvailable) return trig::sinCos12Avx(x, s, c);
#endif
    for (int g = 0; g < 12; g += 4) sinCos4(x + g, s + g, c + g);
}

// out[i] = acos x[i] for four lanes.
inline void acos4(const float* x, float* out) {
#if KX_ANIM_SSE2
#if KX_ANIM_AVX_DISPATCH
    if (trig::avxAvailable) return trig::acos4Avx(x, out);
#endif
    const __m128 v = _mm_loadu_ps(x);
    const __m128 lo = _mm_cvtpd_ps(trig::acosPair(_mm_cvtps_pd(v)));
    const __m128 hi = _mm_cvtpd_ps(trig::acosPair(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
    _mm_storeu_ps(out, _mm_movelh_ps(lo, hi));
    trig::outsideAcosRange(v, x, out);
#else
    for (int i = 0; i < 4; ++i) out[i] = trig::inAcosRange(x[i]) ? trig::acosLane(x[i]) : std::acos(x[i]);
#endif
}

}  // namespace kxport::anim::detail
