// Eight float lanes as a pair of four-lane registers (lanes.h: SSE2, or plain
// arrays elsewhere): the compiled clips' sampler where the processor has no
// AVX2. Every operation is its four-lane operation on each half, so the lanes
// get the bits the AVX2 form gives them. Masks are lanes of all ones or zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_math.h"
#include "kxport/anim/model.h"
#include "lanes.h"

namespace kxport::anim::detail::pairs {

inline constexpr int kLanes = 8;
inline constexpr int kAllLanes = 0xFF;

struct V {
    F4 lo, hi;  // lanes 0-3, 4-7
};

inline V splat(float x) { return {detail::splat(x), detail::splat(x)}; }
inline V operator+(V a, V b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline V operator-(V a, V b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline V operator*(V a, V b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline V operator/(V a, V b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline V operator^(V a, V b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
inline V operator&(V a, V b) { return {a.lo & b.lo, a.hi & b.hi}; }
inline V operator|(V a, V b) { return {a.lo | b.lo, a.hi | b.hi}; }
inline V squareRoot(V a) { return {detail::squareRoot(a.lo), detail::squareRoot(a.hi)}; }
inline V andNot(V mask, V b) { return {detail::andNot(mask.lo, b.lo), detail::andNot(mask.hi, b.hi)}; }
inline V select(V mask, V a, V b) { return {detail::select(mask.lo, a.lo, b.lo), detail::select(mask.hi, a.hi, b.hi)}; }
inline V lessThan(V a, V b) { return {detail::lessThan(a.lo, b.lo), detail::lessThan(a.hi, b.hi)}; }
inline V lessEqual(V a, V b) { return {detail::lessEqual(a.lo, b.lo), detail::lessEqual(a.hi, b.hi)}; }
inline int laneBits(V mask) { return detail::laneBits(mask.lo) | detail::laneBits(mask.hi) << 4; }
inline V maskOfBits(int bits) { return {detail::maskOfBits(bits & 0xF), detail::maskOfBits(bits >> 4 & 0xF)}; }
inline V absolute(V a) { return {detail::absolute(a.lo), detail::absolute(a.hi)}; }
inline V truncateSmall(V a) { return {detail::truncateSmall(a.lo), detail::truncateSmall(a.hi)}; }
inline V loadLanes(const float* p) { return {load4(p), load4(p + 4)}; }
inline void storeLanes(float* p, V a) {
    store4(p, a.lo);
    store4(p + 4, a.hi);
}
inline V loadPair(const float* lo, const float* hi) { return {load4(lo), load4(hi)}; }
inline V loadMaskPair(const std::uint32_t* lo, const std::uint32_t* hi) { return {loadMask(lo), loadMask(hi)}; }

struct Quadrant {
    V odd, sinSign, cosSign;
};
inline Quadrant quadrantOf(V k) {
    const detail::Quadrant lo = detail::quadrantOf(k.lo), hi = detail::quadrantOf(k.hi);
    return {{lo.odd, hi.odd}, {lo.sinSign, hi.sinSign}, {lo.cosSign, hi.cosSign}};
}

inline V acosLanes(V x) {
    float in[8], out[8];
    storeLanes(in, x);
    acos4(in, out);
    acos4(in + 4, out + 4);
    return loadLanes(out);
}

inline void sinCosWide3(const V (&x)[3], V (&s)[3], V (&c)[3]) {
    for (int p = 0; p < 3; ++p) {
        float in[8], sines[8], cosines[8];
        storeLanes(in, x[p]);
        sinCos4(in, sines, cosines);
        sinCos4(in + 4, sines + 4, cosines + 4);
        s[p] = loadLanes(sines);
        c[p] = loadLanes(cosines);
    }
}

// The first `count` (up to four) lanes as bones of BonePose layout from
// component vectors: rotation elements 0 to 8, translation x, y, z, scale
// x, y, z (the 16th is not stored). One transpose per four components gives
// each bone its 60 bytes in four stores.
static_assert(sizeof(BonePose) == 15 * sizeof(float) && offsetof(BonePose, rotation) == 0 &&
                  offsetof(BonePose, translation) == 9 * sizeof(float) && offsetof(BonePose, scale) == 12 * sizeof(float),
              "BonePose is 15 floats in the order of its members");
inline void storeBones4(F4 (&c)[16], BonePose* out, int count) {
    for (int g = 0; g < 16; g += 4) transpose4(c[g], c[g + 1], c[g + 2], c[g + 3]);
    for (int lane = 0; lane < count; ++lane) {
        auto* bytes = reinterpret_cast<unsigned char*>(&out[lane]);
        for (int g = 0; g < 4; ++g) storeBytes(bytes + 16 * g, c[4 * g + lane], g == 3 ? 12 : 16);
    }
}

inline void storeBones(const V (&c)[16], BonePose* out, int count) {
    F4 lo[16], hi[16];
    for (int k = 0; k < 16; ++k) {
        lo[k] = c[k].lo;
        hi[k] = c[k].hi;
    }
    storeBones4(lo, out, count < 4 ? count : 4);
    if (count > 4) storeBones4(hi, out + 4, count - 4);
}

}  // namespace kxport::anim::detail::pairs
