#include "anim/model.h"

#include <cmath>
#include <cstddef>

namespace anim {
namespace {

constexpr std::size_t kKeyFloats = 12;
constexpr float kNearWholeFrame = 0.0001f;
constexpr float kNearNextFrame = 0.9999f;

bool allFinite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

void hold(const Key& key, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = key.data[i];
}

// Vectors of n floats that the key both declares and has room for.
std::size_t usableVectors(const Key& key, std::size_t n) {
    const std::size_t fit = kKeyFloats / n;
    return key.vectorCount < fit ? key.vectorCount : fit;
}

}  // namespace

bool Channel::evaluate(float t, float* out) const {
    const std::size_t n = components;
    if (n == 0 || n > kKeyFloats || keys.empty()) return false;

    const Key& first = keys.front();
    if (t <= first.time || keys.size() == 1) {
        hold(first, n, out);
        return allFinite(out, n);
    }
    std::size_t j = 1;
    while (j < keys.size() && !(keys[j].time >= t)) ++j;
    if (j == keys.size()) {
        hold(keys.back(), n, out);
        return allFinite(out, n);
    }

    const Key& k0 = keys[j - 1];
    const Key& k1 = keys[j];
    if (k0.interpolation == Step) {
        hold(k0, n, out);
        return allFinite(out, n);
    }
    const float s = (t - k0.time) / (k1.time - k0.time);
    if (k0.interpolation == Linear) {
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

bool Channel::sample(float frame, float* out) const {
    const std::size_t n = components;
    const float whole = std::floor(frame);
    const float frac = frame - whole;
    if (frac < kNearWholeFrame || frac > kNearNextFrame || n > 4) {
        return evaluate(std::round(frame), out);
    }

    float a[4];
    float b[4];
    if (!evaluate(whole, a) || !evaluate(whole + 1.0f, b)) return evaluate(frame, out);

    const bool rotation = isRotationKind(kind);
    for (std::size_t i = 0; i < n; ++i) {
        float d = b[i] - a[i];
        if (rotation) d -= std::round(d);
        out[i] = d * frac + a[i];
    }
    return allFinite(out, n);
}

}  // namespace anim
