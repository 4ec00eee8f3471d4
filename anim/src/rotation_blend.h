// The blend's rotation step: Euler angles straight to quaternions, the
// spherical interpolation, and the normalised quaternion's matrix, written
// once in rotation_lanes.inc for any lane width. Every operation works lane by
// lane, so a bone gives the same bits whether it is blended alone (pose.cpp,
// lane 0 of the four-lane form below) or beside three or seven others (the
// compiled clips' four-lane and AVX2 forms); both blend paths go through these
// functions.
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

// |x| <= kHalfTrigRange: sinCosSingle from its polynomials (half of the
// angles that sinCos4 serves).
inline constexpr float kHalfTrigRange = 128.0f;
// |x| <= kSlerpSineRange: the sine of sinCosSingle within 2 ulp of the true
// value (tests/anim/trig_exhaustive_test.cpp), not only within 2^-23.
inline constexpr float kSlerpSineRange = kPi;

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

inline F4 acosLanes(F4 x) {
    float in[4], out[4];
    store4(in, x);
    acos4(in, out);
    return load4(out);
}

// The rotation step on four lanes (the plain blend's bone in lane 0).
namespace four {
using V = F4;
inline constexpr int kLanes = 4;
inline constexpr int kAllLanes = 0xF;
#include "rotation_lanes.inc"
}  // namespace four

using four::AxisLanes;
using four::eulerQuaternion;
using four::QLanes;
using four::rotationOfQuaternion;
using four::sinCosSingle;
using four::slerpLanes;

inline AxisLanes axisLanes(const std::uint8_t* at, std::uint8_t even) {
    AxisLanes out;
    for (int p = 0; p < 3; ++p) {
        for (int a = 0; a < 3; ++a) out.at[p][a] = maskOfBits(at[3 * p + a]);
    }
    out.even = maskOfBits(even);
    return out;
}

}  // namespace kxport::anim::detail
