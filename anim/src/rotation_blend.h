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
// angles without the matrix in between. Error: each quaternion component is
// two products of three half-angle values (each within 1 ulp) and a sum, so
// within 4 ulp of 1; the matrix entries of the blend stay within a few ulp of
// 1 of the matrix -> quaternion -> slerp -> matrix route in single precision
// (tests/anim/compiled_clip_test.cpp bounds the difference to the
// straightforward sampler, tests/anim/rotation_test.cpp to double precision).
#pragma once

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

inline F4 negate(F4 a) { return a ^ splat(-0.0f); }

// Lane masks of an axis-order row per lane: at[p][a] holds the lanes whose
// p-th applied axis is a; odd holds the lanes whose order is an odd
// permutation of x, y, z (XZY, YXZ, ZYX).
struct AxisLanes {
    F4 at[3][3];
    F4 odd;
};

inline AxisLanes axisLanes(const std::uint8_t* orders) {
    int bits[3][3] = {};
    int odd = 0;
    for (int lane = 0; lane < 4; ++lane) {
        const std::size_t order = orders[lane] < 6 ? orders[lane] : 0;
        for (int p = 0; p < 3; ++p) bits[p][kRotationAxisOrder[order][static_cast<std::size_t>(p)]] |= 1 << lane;
        if (order == 1 || order == 2 || order == 5) odd |= 1 << lane;
    }
    AxisLanes out;
    for (int p = 0; p < 3; ++p) {
        for (int a = 0; a < 3; ++a) out.at[p][a] = maskOfBits(bits[p][a]);
    }
    out.odd = maskOfBits(odd);
    return out;
}

// The value of the axis each lane applies at position p.
inline F4 byPosition(const AxisLanes& lanes, int p, const F4* byAxis) {
    return (lanes.at[p][0] & byAxis[0]) | (lanes.at[p][1] & byAxis[1]) | (lanes.at[p][2] & byAxis[2]);
}

// Quaternion of the rotation R(a2) R(a1) R(a0) of Euler angles in turns,
// turns[4 * axis + lane] (three rows of four lanes), applied in each lane's axis order. With c, s the cosine
// and sine of half the angle at each position:
//   w     = c2 c1 c0 - e s2 s1 s0      at axis a0: c2 c1 s0 + e s2 s1 c0
//   at a1 = c2 s1 c0 - e s2 c1 s0      at axis a2: s2 c1 c0 + e c2 s1 s0
// where e is +1 when (a2, a1, a0) is an even permutation, -1 when odd.
inline Q4 eulerQuaternion4(const float* turns, const std::uint8_t* orders) {
    F4 c[3], s[3];
    for (int axis = 0; axis < 3; ++axis) {
        float half[4], sines[4], cosines[4];
        store4(half, load4(turns + 4 * axis) * splat(kPi));
        sinCos4(half, sines, cosines);
        c[axis] = load4(cosines);
        s[axis] = load4(sines);
    }
    const AxisLanes lanes = axisLanes(orders);
    const F4 c0 = byPosition(lanes, 0, c), s0 = byPosition(lanes, 0, s);
    const F4 c1 = byPosition(lanes, 1, c), s1 = byPosition(lanes, 1, s);
    const F4 c2 = byPosition(lanes, 2, c), s2 = byPosition(lanes, 2, s);
    // (a2, a1, a0) reverses the order row, so e is -1 (a sign bit) on the lanes of even rows.
    const F4 e = andNot(lanes.odd, splat(-0.0f));
    const F4 c2c1 = c2 * c1, s2s1 = s2 * s1;
    const F4 w = c2c1 * c0 - ((s2s1 * s0) ^ e);
    const F4 u0 = c2c1 * s0 + ((s2s1 * c0) ^ e);
    const F4 u1 = (c2 * s1) * c0 - (((s2 * c1) * s0) ^ e);
    const F4 u2 = (s2 * c1) * c0 + (((c2 * s1) * s0) ^ e);
    // Scatter the components at positions 0, 1, 2 to the axes x, y, z.
    F4 axis[3];
    for (int a = 0; a < 3; ++a) {
        axis[a] = (lanes.at[0][a] & u0) | (lanes.at[1][a] & u1) | (lanes.at[2][a] & u2);
    }
    return {w, axis[0], axis[1], axis[2]};
}

// Spherical interpolation from `from` towards `to` by t along the shorter arc,
// linear weights where the two are nearly parallel (dot at least kParallelDot).
// Not normalised.
inline Q4 slerp4(const Q4& from, Q4 to, float t) {
    F4 d = from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z;
    const F4 flip = lessThan(d, splat(0.0f)) & splat(-0.0f);
    d = d ^ flip;
    to = {to.w ^ flip, to.x ^ flip, to.y ^ flip, to.z ^ flip};
    const F4 arc = lessThan(d, splat(kParallelDot));
    F4 a = splat(1.0f - t);
    F4 b = splat(t);
    if (laneBits(arc) != 0) {
        float dot[4], theta[4], angle[4], sinTheta[4], sinA[4], sinB[4], unused[4];
        store4(dot, select(arc, d, splat(0.0f)));  // d < 1 on the arc lanes; other lanes are not used
        acos4(dot, theta);
        sinCos4(theta, sinTheta, unused);
        store4(angle, splat(1.0f - t) * load4(theta));
        sinCos4(angle, sinA, unused);
        store4(angle, splat(t) * load4(theta));
        sinCos4(angle, sinB, unused);
        const F4 inverse = splat(1.0f) / load4(sinTheta);
        a = select(arc, load4(sinA) * inverse, a);
        b = select(arc, load4(sinB) * inverse, b);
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
