// Curve evaluation shared by Channel::evaluate, Channel::sample and the clip
// compiler, which bakes whole-frame values with exactly these operations.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxport/anim/model.h"

// valueAt is called from several places on hot paths; all must inline it.
#if defined(_MSC_VER)
#define KX_ALWAYS_INLINE __forceinline
#else
#define KX_ALWAYS_INLINE __attribute__((always_inline))
#endif

namespace kxport::anim::detail {

inline constexpr std::size_t kKeyFloats = 12;
inline constexpr float kNearWholeFrame = 0.0001f;
inline constexpr float kNearNextFrame = 0.9999f;

inline bool allFinite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

inline void hold(const Key& key, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = key.data[i];
}

// Vectors of n floats that the key both declares and has room for.
inline std::size_t usableVectors(const Key& key, std::size_t n) {
    const std::size_t fit = kKeyFloats / n;
    return key.vectorCount < fit ? key.vectorCount : fit;
}

// Rounds halves away from zero, like std::round, without a library call.
inline float roundHalfAway(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;  // already whole (or NaN / infinite)
    const float whole = std::copysign(static_cast<float>(static_cast<std::int32_t>(x)), x);  // toward zero
    const float rest = x - whole;
    if (rest >= 0.5f) return whole + 1.0f;
    if (rest <= -0.5f) return whole - 1.0f;
    return whole;
}

// Where the curve is taken at time t: hold key `index` (segment false), or
// the segment from keys[index - 1] to keys[index].
struct Place {
    std::size_t index;
    bool segment;
};

// The first later key is searched from `from` (at least 1): every key before
// it is known to be earlier than t, so a later time may resume a search.
inline Place locate(const std::vector<Key>& keys, float t, std::size_t from) {
    if (t <= keys.front().time || keys.size() == 1) return {0, false};
    std::size_t j = from;
    while (j < keys.size() && !(keys[j].time >= t)) ++j;
    if (j == keys.size()) return {keys.size() - 1, false};
    return {j, true};
}

KX_ALWAYS_INLINE inline bool valueAt(const Channel& channel, float t, Place place, float* out) {
    const std::size_t n = channel.components;
    const std::vector<Key>& keys = channel.keys;
    if (!place.segment) {
        hold(keys[place.index], n, out);
        return allFinite(out, n);
    }
    const Key& k0 = keys[place.index - 1];
    const Key& k1 = keys[place.index];
    if (k0.interpolation == Interpolation::Step) {
        hold(k0, n, out);
        return allFinite(out, n);
    }
    const float s = (t - k0.time) / (k1.time - k0.time);
    if (k0.interpolation == Interpolation::Linear) {
        for (std::size_t i = 0; i < n; ++i) {
            const float p0 = k0.data[i];
            const float p1 = k1.data[i];
            out[i] = (p1 - p0) * s + p0;
        }
        return allFinite(out, n);
    }

    const float s2 = s * s;
    const float s3 = s2 * s;
    const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h10 = s3 - 2.0f * s2 + s;
    const float h01 = 3.0f * s2 - 2.0f * s3;
    const float h11 = s3 - s2;
    const bool hasOut = usableVectors(k0, n) >= 3;
    const bool hasIn = usableVectors(k1, n) >= 2;
    for (std::size_t i = 0; i < n; ++i) {
        const float m0 = hasOut ? k0.data[2 * n + i] : 0.0f;
        const float m1 = hasIn ? k1.data[n + i] : 0.0f;
        out[i] = h00 * k0.data[i] + h10 * m0 + h01 * k1.data[i] + h11 * m1;
    }
    return allFinite(out, n);
}

inline bool evaluable(const Channel& channel) {
    return channel.components != 0 && channel.components <= kKeyFloats && !channel.keys.empty();
}

}  // namespace kxport::anim::detail
