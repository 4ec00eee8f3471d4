/*
 * Turns a channel's keys into values at a requested time. sample() combines the values at the two
 * surrounding whole frames, and passes to evaluate() each case that needs the curve at one time
 * only.
 */
#include "kxport/anim/model.h"

#include <cmath>
#include <cstddef>

#include "curve.h"

namespace kxport::anim {

using namespace detail;

bool Channel::evaluate(float t, float* out) const {
    if (!evaluable(*this)) return false;
    return valueAt(*this, t, locate(keys, t, 1), out);
}

bool Channel::sample(float frame, float* out) const {
    const std::size_t n = components;
    const float whole = std::floor(frame);
    const float frac = frame - whole;
    if (frac < kNearWholeFrame || frac > kNearNextFrame || n > 4) {
        return evaluate(roundHalfAway(frame), out);
    }
    if (!evaluable(*this)) return false;

    // Both whole frames from one search: the second resumes where the first stopped.
    float a[4];
    float b[4];
    const Place first = locate(keys, whole, 1);
    const float next = whole + 1.0f;
    const Place second = locate(keys, next, first.segment ? first.index : 1);
    // If either whole frame gives no usable value, the curve is evaluated at the fractional frame
    // itself instead.
    if (!valueAt(*this, whole, first, a) || !valueAt(*this, next, second, b)) return evaluate(frame, out);

    const bool rotation = isRotationKind(kind);
    for (std::size_t i = 0; i < n; ++i) {
        float d = b[i] - a[i];
        // Going from 0.9 to 0.1 turns, d is -0.8 and becomes 0.2, so halfway gives 1.0, not 0.5.
        if (rotation) d -= roundHalfAway(d);
        out[i] = d * frac + a[i];
    }
    return allFinite(out, n);
}

}  // namespace kxport::anim
