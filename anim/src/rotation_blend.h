// The blend's rotation step, four bones at a time: Euler angles straight to
// quaternions, the spherical interpolation, and the normalised quaternion's
// matrix. Every operation works lane by lane, so a bone gives the same bits
// whether it is blended alone (pose.cpp, lane 0 of four) or beside three
// others (compiled_clip.cpp); both blend paths go through these functions.
//
// A rotation of Euler angles and its matrix's quaternion are the same
// quaternion up to sign (the matrix goes through the quaternion of half the
// angles), and the spherical interpolation takes the shorter arc whatever the
// signs, so the quaternion is built from the cosines and sines of the half
// angles (single precision, within 2^-23) without the matrix in between.
// Error: each quaternion component is two products of three such values and
// a sum, so within about 4 * 2^-23; the blend's matrix entries stay within
// 8 ulp of 1 of the matrix -> quaternion -> slerp -> matrix route in single
// precision with the C library's functions (tests/anim/compiled_clip_test.cpp
// holds the library to that bound; tests/anim/trig_exhaustive_test.cpp checks
// the half-angle sine and cosine on every float they serve).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fast_math.h"
#include "kxport/anim/model.h"
#include "lanes.h"

namespace kxport::anim::detail {

inline constexpr float kParallelDot = 0.9995f;
inline constexpr float kMinQuaternionLength = 1e-8f;
inline constexpr float kPi = 3.14159274f;  // kTwoPi / 2: half of every angle exactly
static_assert(kPi * 2.0f == kTwoPi);

// Quaternions of four lanes, component vectors w, x, y, z.
struct Q4 {
    F4 w, x, y, z;
};

// |x| <= kHalfTrigRange: sinCosSingle4 from its polynomials (half of the
// angles that sinCos4 serves).
inline constexpr float kHalfTrigRange = 128.0f;
// |x| <= kSlerpSineRange: the sine of sinCosSingle4 within 2 ulp of the true
// value (tests/anim/trig_exhaustive_test.cpp), not only within 2^-23.
inline constexpr float kSlerpSineRange = kPi;

// Sine and cosine of four floats in single precision, for the half angles of
// the blend's quaternions: x reduced by pi/2 in three parts (k * c1 and
// k * c2 are exact for |k| < 2^7) and minimax polynomials on [-pi/4, pi/4].
// Absolute error below 2^-23 (tests/anim/trig_exhaustive_test.cpp checks
// every float up to kHalfTrigRange); beyond that range and for NaN the C
// library's float functions answer, lane by lane.
inline void sinCosSingle4(F4 x, F4& s, F4& c) {
    const F4 magic = splat(12582912.0f);  // 1.5 * 2^23: adding it rounds to a whole number
    const F4 k = (x * splat(0x1.45f306p-1f) + magic) - magic;
    const F4 r = ((x - k * splat(0x1.921ep+0f)) - k * splat(0x1.b544p-16f)) - k * splat(0x1.0b4612p-34f);
    const F4 z = r * r;
    const F4 sr = r + (r * z) * (splat(-1.6666654611e-1f) + z * (splat(8.3321608736e-3f) + z * splat(-1.9515295891e-4f)));
    const F4 cr = (splat(1.0f) - splat(0.5f) * z) +
                  (z * z) * (splat(4.166664568298827e-2f) + z * (splat(-1.388731625493765e-3f) + z * splat(2.443315711809948e-5f)));
    const Quadrant q = quadrantOf(k);
    s = select(q.odd, cr, sr) ^ q.sinSign;
    c = select(q.odd, sr, cr) ^ q.cosSign;
    const int outside = 0xF & ~laneBits(lessEqual(absolute(x), splat(kHalfTrigRange)));
    if (outside == 0) return;
    float xs[4], ss[4], cs[4];
    store4(xs, x);
    store4(ss, s);
    store4(cs, c);
    for (int i = 0; i < 4; ++i) {
        if (outside & (1 << i)) {
            ss[i] = std::sin(xs[i]);
            cs[i] = std::cos(xs[i]);
        }
    }
    s = load4(ss);
    c = load4(cs);
}

// Lane masks of each lane's axis-order row: at[p][a] holds the lanes whose
// p-th applied axis is a; even holds the lanes whose row is an even
// permutation of x, y, z (XYZ, YZX, ZXY).
struct AxisLanes {
    F4 at[3][3];
    F4 even;
};

// One bit per lane: at[3 p + a] for the lanes whose p-th applied axis is a.
struct AxisBits {
    std::uint8_t at[9];
    std::uint8_t even;
};

inline AxisBits axisBits(const std::uint8_t* orders, int lanes) {
    AxisBits out = {};
    for (int lane = 0; lane < lanes; ++lane) {
        const std::size_t order = orders[lane] < 6 ? orders[lane] : 0;
        const auto bit = static_cast<std::uint8_t>(1 << lane);
        for (std::size_t p = 0; p < 3; ++p) out.at[3 * p + static_cast<std::size_t>(kRotationAxisOrder[order][p])] |= bit;
        if (order == 0 || order == 3 || order == 4) out.even |= bit;
    }
    return out;
}

// The same from ten rows of four 32-bit lane masks: at[0][0] to at[2][2], then even.
inline AxisLanes axisLanesOfMasks(const std::array<std::array<std::uint32_t, 4>, 10>& masks) {
    AxisLanes out;
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t a = 0; a < 3; ++a) out.at[p][a] = loadMask(masks[3 * p + a].data());
    }
    out.even = loadMask(masks[9].data());
    return out;
}

inline AxisLanes axisLanes(const std::uint8_t* at, std::uint8_t even) {
    AxisLanes out;
    for (int p = 0; p < 3; ++p) {
        for (int a = 0; a < 3; ++a) out.at[p][a] = maskOfBits(at[3 * p + a]);
    }
    out.even = maskOfBits(even);
    return out;
}

// Quaternion of the rotation R(a2) R(a1) R(a0) of Euler angles in turns given
// in each lane's order of application: turns[4 * p + lane] is the angle
// about axis a_p of lane's row of kRotationAxisOrder (three rows of four
// lanes), the orders given by `lanes`. With c_p, s_p the cosine and sine of half the angle at position p:
//   w     = c2 c1 c0 - e s2 s1 s0      at axis a0: c2 c1 s0 + e s2 s1 c0
//   at a1 = c2 s1 c0 - e s2 c1 s0      at axis a2: s2 c1 c0 + e c2 s1 s0
// where e is +1 when (a2, a1, a0) is an even permutation, -1 when odd.
inline Q4 eulerQuaternion4(const float* turns, const AxisLanes& lanes) {
    F4 c[3], s[3];
    for (int p = 0; p < 3; ++p) sinCosSingle4(load4(turns + 4 * p) * splat(kPi), s[p], c[p]);
    // (a2, a1, a0) reverses the row, so e is -1 (a sign bit) on the lanes of even rows.
    const F4 e = lanes.even & splat(-0.0f);
    const F4 c2c1 = c[2] * c[1], s2s1 = s[2] * s[1];
    const F4 w = c2c1 * c[0] - ((s2s1 * s[0]) ^ e);
    const F4 u0 = c2c1 * s[0] + ((s2s1 * c[0]) ^ e);
    const F4 u1 = (c[2] * s[1]) * c[0] - (((s[2] * c[1]) * s[0]) ^ e);
    const F4 u2 = (s[2] * c[1]) * c[0] + (((c[2] * s[1]) * s[0]) ^ e);
    // The components at positions 0, 1, 2 go to the axes x, y, z.
    F4 axis[3];
    for (int a = 0; a < 3; ++a) {
        axis[a] = (lanes.at[0][a] & u0) | (lanes.at[1][a] & u1) | (lanes.at[2][a] & u2);
    }
    return {w, axis[0], axis[1], axis[2]};
}

// Spherical interpolation from `from` towards `to` by t along the shorter arc,
// linear weights where the two are nearly parallel (dot at least kParallelDot).
// Not normalised. The weights are ratios of single-precision sines: for angles
// within kSlerpSineRange (weights from -1 to 2) each sine is within 2 ulp of
// its true value, so the weights keep their ratio to within a few ulp.
inline Q4 slerp4(const Q4& from, Q4 to, float t) {
    F4 d = from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z;
    const F4 flip = lessThan(d, splat(0.0f)) & splat(-0.0f);
    d = d ^ flip;
    to = {to.w ^ flip, to.x ^ flip, to.y ^ flip, to.z ^ flip};
    const F4 arc = lessThan(d, splat(kParallelDot));
    F4 a = splat(1.0f - t);
    F4 b = splat(t);
    if (laneBits(arc) != 0) {
        float dot[4], thetas[4];
        store4(dot, select(arc, d, splat(0.0f)));  // d < 1 on the arc lanes; other lanes are not used
        acos4(dot, thetas);
        const F4 theta = load4(thetas);
        F4 sinTheta, sinA, sinB, unused;
        sinCosSingle4(theta, sinTheta, unused);
        sinCosSingle4(a * theta, sinA, unused);
        sinCosSingle4(b * theta, sinB, unused);
        const F4 inverse = splat(1.0f) / sinTheta;
        a = select(arc, sinA * inverse, a);
        b = select(arc, sinB * inverse, b);
    }
    return {a * from.w + b * to.w, a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z};
}

// Rotation matrix (m[k] is element k, column-major) of q normalised, or the
// identity where q has (nearly) no length.
inline void rotationOfQuaternion4(const Q4& q, F4* m) {
    const F4 len = squareRoot(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    const F4 usable = lessThan(splat(kMinQuaternionLength), len);
    const F4 inverse = splat(1.0f) / select(usable, len, splat(1.0f));
    const F4 w = select(usable, q.w * inverse, splat(1.0f));
    const F4 x = usable & (q.x * inverse);
    const F4 y = usable & (q.y * inverse);
    const F4 z = usable & (q.z * inverse);
    const F4 one = splat(1.0f), two = splat(2.0f);
    m[0] = one - two * (y * y + z * z);
    m[1] = two * (x * y + w * z);
    m[2] = two * (x * z - w * y);
    m[3] = two * (x * y - w * z);
    m[4] = one - two * (x * x + z * z);
    m[5] = two * (y * z + w * x);
    m[6] = two * (x * z + w * y);
    m[7] = two * (y * z - w * x);
    m[8] = one - two * (x * x + y * y);
}

}  // namespace kxport::anim::detail
