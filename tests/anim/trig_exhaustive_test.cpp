// The sampler's batched sine, cosine and arc cosine against double precision
// over every float of the ranges they serve: sine and cosine for |x| <= 256
// (the rotation angles in radians),
// the arc cosine for 0 <= x <= 0.9995 (the dot products the spherical
// interpolation passes it). Beyond those ranges the C library answers and is
// not under test. The bound is 1 ulp of the true value. The single-precision
// sine and cosine of the blend's half angles (|x| <= 128) are held to an
// absolute bound of 2^-23 instead: they feed quaternion components, whose
// error is absolute. Their sine also gives the spherical interpolation's
// weights, which are ratios of sines: there it is held to 2 ulp of the true
// value for |x| <= pi.
//
// Exhaustive: about 2.3 billion sine/cosine pairs and 1 billion arc cosines.
// The program carries the label "exhaustive" so that a test run can take it once
// (about a minute of processor time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "compiled_groups.h"
#include "fast_math.h"
#include "rotation_blend.h"

namespace {

using kxport::anim::detail::acos4;
using kxport::anim::detail::kAcosRange;
using kxport::anim::detail::kTrigRange;
using kxport::anim::detail::sinCos4;
using kxport::anim::detail::kHalfTrigRange;

float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t toBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Spacing of floats in the binade of |y| (the subnormal spacing below 2^-126).
double ulpAt(double y) {
    const double a = std::fabs(y);
    if (a < 0x1p-126) return 0x1p-149;
    int e = 0;
    std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
    return std::ldexp(1.0, e - 24);
}

// Double-precision references. Below 2^-6 the series are exact to double
// precision (the first omitted term is below 2^-60 of the result) and far
// cheaper than the library calls, which matters over a billion tiny floats.
double refSin(double x) {
    if (std::fabs(x) >= 0x1p-6) return std::sin(x);
    const double x2 = x * x;
    return x + x * x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0)));
}
double refCos(double x) {
    if (std::fabs(x) >= 0x1p-6) return std::cos(x);
    const double x2 = x * x;
    return 1.0 + x2 * (-0.5 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0))));
}
double refAcos(double x) {
    if (std::fabs(x) >= 0x1p-6) return std::acos(x);
    const double x2 = x * x;
    const double asinX = x + x * x2 * (1.0 / 6.0 + x2 * (3.0 / 40.0 + x2 * (5.0 / 112.0 + x2 * (35.0 / 1152.0))));
    return 1.5707963267948966192 - asinX;
}

struct Worst {
    double ulps = 0.0;
    float at = 0.0f;
    long failures = 0;
    void note(float x, float got, double want) {
        if (got == static_cast<float>(want)) return;  // correctly rounded: within half an ulp
        const double error = std::fabs(static_cast<double>(got) - want) / ulpAt(want);
        if (error > 1.0) ++failures;
        if (error > ulps) {
            ulps = error;
            at = x;
        }
    }
};

// Calls check(x[4]) on every float of [0, limit] and of [-limit, -0] in groups of four.
template <typename Check>
void everyFloatUpTo(float limit, bool negativeToo, Check check) {
    const std::uint32_t last = toBits(limit);
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
        if (sign != 0 && !negativeToo) break;
        float x[4];
        int n = 0;
        for (std::uint32_t bits = 0;; ++bits) {
            x[n++] = fromBits(bits | sign);
            if (n == 4 || bits == last) {
                for (int i = n; i < 4; ++i) x[i] = x[0];
                check(x);
                n = 0;
            }
            if (bits == last) break;
        }
    }
}

TEST(TrigExhaustive, SineAndCosineWithinOneUlpOverTheSamplerRange) {
    Worst sine, cosine;
    everyFloatUpTo(kTrigRange, true, [&](const float* x) {
        float s[4], c[4];
        sinCos4(x, s, c);
        for (int i = 0; i < 4; ++i) {
            sine.note(x[i], s[i], refSin(x[i]));
            cosine.note(x[i], c[i], refCos(x[i]));
        }
    });
    EXPECT_EQ(sine.failures, 0) << "worst " << sine.ulps << " ulp at " << sine.at;
    EXPECT_EQ(cosine.failures, 0) << "worst " << cosine.ulps << " ulp at " << cosine.at;
    RecordProperty("sine_worst_ulps", std::to_string(sine.ulps));
    RecordProperty("cosine_worst_ulps", std::to_string(cosine.ulps));
    std::printf("sine: worst %.4f ulp at %a; cosine: worst %.4f ulp at %a\n", sine.ulps, static_cast<double>(sine.at),
                cosine.ulps, static_cast<double>(cosine.at));
}

TEST(TrigExhaustive, ArcCosineWithinOneUlpOverTheSlerpRange) {
    Worst arc;
    everyFloatUpTo(kAcosRange, false, [&](const float* x) {
        float a[4];
        acos4(x, a);
        for (int i = 0; i < 4; ++i) arc.note(x[i], a[i], refAcos(x[i]));
    });
    const float negativeZero[4] = {-0.0f, -0.0f, -0.0f, -0.0f};
    float a[4];
    acos4(negativeZero, a);
    arc.note(-0.0f, a[0], refAcos(0.0));
    EXPECT_EQ(arc.failures, 0) << "worst " << arc.ulps << " ulp at " << arc.at;
    std::printf("arc cosine: worst %.4f ulp at %a\n", arc.ulps, static_cast<double>(arc.at));
}

TEST(TrigExhaustive, SingleSineAndCosineWithinTwoToTheMinus23OverTheHalfAngles) {
    using namespace kxport::anim::detail;
    double worstSine = 0.0, worstCosine = 0.0, worstRelativeSine = 0.0;
    float sineAt = 0.0f, cosineAt = 0.0f, relativeSineAt = 0.0f;
    everyFloatUpTo(kHalfTrigRange, true, [&](const float* x) {
        F4 s, c;
        sinCosSingle(load4(x), s, c);
        float sines[4], cosines[4];
        store4(sines, s);
        store4(cosines, c);
        for (int i = 0; i < 4; ++i) {
            if (std::fabs(x[i]) <= kSlerpSineRange) {
                const double want = refSin(x[i]);
                const double ulps = std::fabs(sines[i] - want) / ulpAt(want);
                if (ulps > worstRelativeSine) {
                    worstRelativeSine = ulps;
                    relativeSineAt = x[i];
                }
            }
            const double sineError = std::fabs(sines[i] - refSin(x[i]));
            const double cosineError = std::fabs(cosines[i] - refCos(x[i]));
            if (sineError > worstSine) {
                worstSine = sineError;
                sineAt = x[i];
            }
            if (cosineError > worstCosine) {
                worstCosine = cosineError;
                cosineAt = x[i];
            }
        }
    });
    EXPECT_LE(worstSine, 0x1p-23) << "at " << sineAt;
    EXPECT_LE(worstCosine, 0x1p-23) << "at " << cosineAt;
    // The spherical interpolation divides such sines by each other.
    EXPECT_LE(worstRelativeSine, 2.0) << "at " << relativeSineAt;
    std::printf("single sine: worst %.3f x 2^-24 at %a; cosine: worst %.3f x 2^-24 at %a; sine within %.3f ulp up to %g\n",
                worstSine / 0x1p-24, static_cast<double>(sineAt), worstCosine / 0x1p-24, static_cast<double>(cosineAt),
                worstRelativeSine, static_cast<double>(relativeSineAt));
}

#if KX_ANIM_AVX_DISPATCH
// sinCos4 and acos4 take the AVX form where the processor has it; the SSE2
// form must give the same bits, so that a pose does not depend on the machine.
TEST(TrigExhaustive, AvxAndSse2FormsGiveTheSameBits) {
    using namespace kxport::anim::detail;
    if (!trig::avxAvailable) GTEST_SKIP() << "no AVX here";
    long differing = 0;
    float firstAt = 0.0f;
    const auto same = [&](const float* x, const float* a, const float* b) {
        for (int i = 0; i < 4; ++i) {
            if (toBits(a[i]) != toBits(b[i]) && differing++ == 0) firstAt = x[i];
        }
    };
    everyFloatUpTo(kTrigRange, true, [&](const float* x) {
        float s[4], c[4], s2[4], c2[4];
        trig::sinCos4Avx(x, s, c);
        __m128 sv, cv;
        const __m128 v = _mm_loadu_ps(x);
        trig::sinCos4Sse(v, sv, cv);
        _mm_storeu_ps(s2, sv);
        _mm_storeu_ps(c2, cv);
        trig::outsideTrigRange(v, x, s2, c2);
        same(x, s, s2);
        same(x, c, c2);
    });
    everyFloatUpTo(kAcosRange, false, [&](const float* x) {
        float a[4], a2[4];
        trig::acos4Avx(x, a);
        const __m128 v = _mm_loadu_ps(x);
        _mm_storeu_ps(a2, _mm_movelh_ps(_mm_cvtpd_ps(trig::acosPair(_mm_cvtps_pd(v))),
                                        _mm_cvtpd_ps(trig::acosPair(_mm_cvtps_pd(_mm_movehl_ps(v, v))))));
        trig::outsideAcosRange(v, x, a2);
        same(x, a, a2);
    });
    EXPECT_EQ(differing, 0) << "first at " << firstAt;
}
#endif

#if KX_ANIM_AVX_DISPATCH
// everyFloatUpTo, eight floats a call: two groups of four of the walk (the
// last group twice when the walk ends within a call).
template <typename Check>
void everyFloatInEights(float limit, bool negativeToo, Check check) {
    float pending[8];
    bool half = false;
    everyFloatUpTo(limit, negativeToo, [&](const float* x) {
        if (!half) std::memcpy(pending, x, sizeof(float) * 4);
        std::memcpy(pending + 4, x, sizeof(float) * 4);
        half = !half;
        if (!half) check(pending);
    });
    if (half) check(pending);
}

// The compiled clips' sampler takes its sines, cosines and arc cosines eight
// at a time in AVX2 where the processor has it; they must be the bits of the
// four-lane forms the plain sampler uses.
TEST(TrigExhaustive, Avx2EightLanesGiveTheBitsOfTheFourLaneForms) {
    using namespace kxport::anim::detail;
    if (!trig::avx2Available) GTEST_SKIP() << "no AVX2 here";
    long differing = 0;
    float firstAt = 0.0f;
    const auto same = [&](const float* x, const float* a, const float* b) {
        for (int i = 0; i < 8; ++i) {
            if (toBits(a[i]) != toBits(b[i]) && differing++ == 0) firstAt = x[i];
        }
    };
    const auto wide = [&](const float* x) {
        float s[8], c[8], s4[8], c4[8];
        avx2::sinCosWide8(x, s, c);
        sinCos4(x, s4, c4);
        sinCos4(x + 4, s4 + 4, c4 + 4);
        same(x, s, s4);
        same(x, c, c4);
    };
    everyFloatInEights(kTrigRange, true, wide);
    const float outside[8] = {300.0f, -1e30f, 257.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 1e9f, -256.0f, 0.5f};
    wide(outside);
    const auto single = [&](const float* x) {
        float s[8], c[8], s4[8], c4[8];
        avx2::sinCosSingle8(x, s, c);
        for (int h = 0; h < 8; h += 4) {
            F4 sv, cv;
            sinCosSingle(load4(x + h), sv, cv);
            store4(s4 + h, sv);
            store4(c4 + h, cv);
        }
        same(x, s, s4);
        same(x, c, c4);
    };
    everyFloatInEights(kHalfTrigRange, true, single);
    single(outside);
    const auto arc = [&](const float* x) {
        float a[8], a4[8];
        avx2::acos8(x, a);
        acos4(x, a4);
        acos4(x + 4, a4 + 4);
        same(x, a, a4);
    };
    everyFloatInEights(kAcosRange, false, arc);
    arc(outside);
    EXPECT_EQ(differing, 0) << "first at " << firstAt;
}
#endif

}  // namespace
