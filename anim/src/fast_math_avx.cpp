// The AVX forms of sinCos4 and acos4 (fast_math.h): the same double-precision
// operations in the same order on four lanes at once instead of two pairs, so
// they give the same bits as the SSE2 and the portable forms. Compiled for AVX
// by function attribute only; fast_math.h calls them where the processor and
// the system have AVX (no FMA is enabled, so no operation is fused).
#include "fast_math.h"
#include "trig_avx.h"

#if KX_ANIM_AVX_DISPATCH
#include <immintrin.h>

namespace kxport::anim::detail::trig {

namespace {

// AVX (level 1) or AVX2 (level 2), where the system keeps the wide registers too.
bool cpuSupports(int level) {
    __builtin_cpu_init();
    return (level == 2 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("avx")) != 0;
}

}  // namespace

extern const bool avxAvailable = cpuSupports(1);
extern const bool avx2Available = cpuSupports(2);

namespace {

__attribute__((target("avx"), always_inline)) inline void sinCos4Kernel(const float* xs, float* s, float* c) {
    const __m128 v = _mm_loadu_ps(xs);
    __m128 sr, cr, sv, cv;
    __m128i q;
    sinCosReduced(v, sr, cr, q);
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
    _mm_storeu_ps(out, acosInRange(v));
    outsideAcosRange(v, xs, out);
}

}  // namespace kxport::anim::detail::trig

#endif
