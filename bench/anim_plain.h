// A straightforward pose sampler: curve evaluation, pose sampling and the
// two-clip blend written as plainly as the rules read, with the C library's
// sine, cosine and arc cosine. It is the yardstick of the animation
// benchmarks (every speed figure is a ratio to it) and the reference of the
// tests that compare the library's sampler with it. Header-only; reads the
// library's model types and nothing else of the library.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kxport/anim/model.h"

namespace kxplain {

using kxport::anim::AnimationClip;
using kxport::anim::BonePose;
using kxport::anim::Channel;
using kxport::anim::ChannelKind;
using kxport::anim::Interpolation;
using kxport::anim::Key;
using kxport::anim::Pose;
using kxport::anim::Skeleton;

// Defaults to the identity rotation, which blendPoses relies on twice: as the start of a blend
// with no first rotation, and as the result when the length is too small to divide by.
struct Quat {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

// Relies on the six Euler orders being consecutive enumerators. eulerToMatrix indexes its table
// with the kind minus 5, so they must also keep the values 5 to 10.
inline bool isRotation(ChannelKind kind) { return kind >= ChannelKind::RotationXYZ && kind <= ChannelKind::RotationZYX; }

// Writes the curve's value at time t into out, which needs room for ch.components floats. The
// search below expects keys in ascending time. On false, out may be untouched or hold non-finite
// values, so callers must not use it.
inline bool evaluate(const Channel& ch, float t, float* out) {
    const std::size_t n = ch.components;
    const std::vector<Key>& keys = ch.keys;
    if (n == 0 || n > 12 || keys.empty()) return false;
    auto hold = [&](const Key& k) {
        for (std::size_t i = 0; i < n; ++i) out[i] = k.data[i];
    };
    std::size_t j = 1;
    // Times at or before the first key hold that key, so past this test t lies after keys[0] and
    // keys[j - 1] is a valid left neighbour.
    if (t <= keys[0].time || keys.size() == 1) {
        hold(keys[0]);
    } else {
        while (j < keys.size() && !(keys[j].time >= t)) ++j;
        // Reached past the last key, and also for a NaN t, because the negated comparison in the
        // search keeps advancing.
        if (j == keys.size()) {
            hold(keys.back());
        } else {
            const Key& k0 = keys[j - 1];
            const Key& k1 = keys[j];
            // The search stops at the first key whose time is not below t, so a step shows its new
            // value just after the key: with step keys at 0 and 10, t = 10 still gives the value
            // of key 0.
            if (k0.interpolation == Interpolation::Step) {
                hold(k0);
            } else {
                // The search leaves k0.time < t <= k1.time, so the divisor is positive even where
                // keys share a time. Keys at 10 and 20 with t = 15 give s = 0.5.
                const float s = (t - k0.time) / (k1.time - k0.time);
                if (k0.interpolation == Interpolation::Linear) {
                    for (std::size_t i = 0; i < n; ++i) out[i] = (k1.data[i] - k0.data[i]) * s + k0.data[i];
                } else {
                    // Cubic Hermite weights. Tangents are used as stored, not scaled by the key
                    // interval. At s = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125, so zero
                    // tangents give the midpoint of the two values.
                    const float s2 = s * s, s3 = s2 * s;
                    const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
                    const float h10 = s3 - 2.0f * s2 + s;
                    const float h01 = 3.0f * s2 - 2.0f * s3;
                    const float h11 = s3 - s2;
                    // Tangent vectors count only where they fit the 12 floats.
                    const bool hasOut = k0.vectorCount >= 3 && 3 * n <= 12;
                    // A key stores its value, then the incoming tangent at n, then the outgoing
                    // one at 2n. With n = 5 the incoming tangent fits (10 floats) but the outgoing
                    // does not (15) and counts as zero.
                    const bool hasIn = k1.vectorCount >= 2 && 2 * n <= 12;
                    for (std::size_t i = 0; i < n; ++i) {
                        const float m0 = hasOut ? k0.data[2 * n + i] : 0.0f;
                        const float m1 = hasIn ? k1.data[n + i] : 0.0f;
                        out[i] = h00 * k0.data[i] + h10 * m0 + h01 * k1.data[i] + h11 * m1;
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

// Evaluates the curve at the two whole frames around `frame` and interpolates linearly between
// them, so curve shape within a frame is not seen and a step becomes a ramp one frame long.
inline bool sample(const Channel& ch, float frame, float* out) {
    const std::size_t n = ch.components;
    const float f = std::floor(frame);
    const float frac = frame - f;
    // Also keeps wide channels away from the four-float buffers below: with n > 4 the nearest
    // whole frame is used, so 2.5 evaluates at 3.
    if (frac < 0.0001f || frac > 0.9999f || n > 4) return evaluate(ch, std::round(frame), out);
    float a[4], b[4];
    if (!evaluate(ch, f, a) || !evaluate(ch, f + 1.0f, b)) return evaluate(ch, frame, out);
    for (std::size_t i = 0; i < n; ++i) {
        float d = b[i] - a[i];
        // Angles are in turns, so dropping whole turns takes the shorter way round. From 0.9 to
        // 0.1, d = -0.8 becomes 0.2, and halfway gives 1.0, the same angle as 0.
        if (isRotation(ch.kind)) d -= std::round(d);
        out[i] = d * frac + a[i];
    }
    // Catches overflow in the interpolation, and a NaN or infinite frame, whose fraction is NaN.
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

// Takes angles in turns, indexed by axis rather than by place in the order, and returns the matrix
// column by column. `kind` must pass isRotation, or the table index is out of range.
inline std::array<float, 9> eulerToMatrix(ChannelKind kind, const float* a) {
    static constexpr int kOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int x : kOrder[static_cast<int>(kind) - 5]) {
        const float theta = a[x] * 6.2831855f;
        const float c = std::cos(theta), s = std::sin(theta);
        // The two axes the rotation mixes, in cyclic order: for y (1) they are z (2) and x (0).
        // Combining rows multiplies from the left, so the first axis in the order acts first on a
        // column vector. A quarter turn about z sends x to y.
        const int p = (x + 1) % 3, q = (x + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const float mp = m[p][j], mq = m[q][j];
            m[p][j] = c * mp - s * mq;
            m[q][j] = s * mp + c * mq;
        }
    }
    std::array<float, 9> out{};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out[static_cast<std::size_t>(3 * c + r)] = m[r][c];
    }
    return out;
}

// Expects the column order of eulerToMatrix. The branches pick a component that is large enough to
// divide by: a half turn about x has trace -1, so w is 0 and the x branch gives s = 4 and x = 1.
inline Quat matrixToQuaternion(const std::array<float, 9>& m) {
    const float trace = m[0] + m[4] + m[8];
    if (trace > 0.0f) {
        const float s = 2.0f * std::sqrt(trace + 1.0f);
        return {s / 4.0f, (m[5] - m[7]) / s, (m[6] - m[2]) / s, (m[1] - m[3]) / s};
    }
    if (m[0] > m[4] && m[0] > m[8]) {
        const float s = 2.0f * std::sqrt(std::max(0.0f, 1.0f + m[0] - m[4] - m[8]));
        return {(m[5] - m[7]) / s, s / 4.0f, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    }
    if (m[4] > m[8]) {
        const float s = 2.0f * std::sqrt(std::max(0.0f, 1.0f + m[4] - m[0] - m[8]));
        return {(m[6] - m[2]) / s, (m[1] + m[3]) / s, s / 4.0f, (m[5] + m[7]) / s};
    }
    const float s = 2.0f * std::sqrt(std::max(0.0f, 1.0f + m[8] - m[0] - m[4]));
    return {(m[1] - m[3]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4.0f};
}

// Expects a unit quaternion, which is why blendPoses normalizes first. Returns the same column
// order as eulerToMatrix.
inline std::array<float, 9> quaternionToMatrix(const Quat& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
            2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
            2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

inline Quat slerp(const Quat& p, Quat q, float t) {
    float d = p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z;
    // q and -q are the same rotation, so flipping the sign picks the shorter arc.
    if (d < 0.0f) {
        d = -d;
        q = {-q.w, -q.x, -q.y, -q.z};
    }
    float a = 1.0f - t, b = t;
    // Near-equal rotations keep the linear weights, since sin(theta) approaches zero. The result
    // is then slightly shorter than unit length, and blendPoses normalizes it.
    if (d < 0.9995f) {
        const float theta = std::acos(std::min(d, 1.0f));
        a = std::sin((1.0f - t) * theta) / std::sin(theta);
        b = std::sin(t * theta) / std::sin(theta);
    }
    return {a * p.w + b * q.w, a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

// Decides whether a clip can drive the skeleton. Fewer tracks than bones is fine. Surplus tracks
// must have no channels: 22 tracks on 20 bones pass if tracks 20 and 21 are empty.
inline bool fits(const Skeleton& skeleton, const AnimationClip* clip) {
    if (clip == nullptr || clip->tracks.empty()) return false;
    const std::size_t bones = skeleton.bones.size(), tracks = clip->tracks.size();
    if (tracks <= bones) return true;
    if (bones == 0) return false;
    for (std::size_t i = bones; i < tracks; ++i) {
        if (!clip->tracks[i].channels.empty()) return false;
    }
    return true;
}

// Starts from the rest pose and replaces the parts that have a usable channel, so a failed sample
// leaves what was there. Of two channels of one kind, the later wins.
inline void samplePose(const Skeleton& skeleton, const AnimationClip* clip, float frame, Pose& pose) {
    pose.resize(skeleton.bones.size());
    const bool usable = fits(skeleton, clip);
    for (std::size_t i = 0; i < pose.size(); ++i) {
        pose[i] = skeleton.bones[i].rest;
        // `usable` must be tested first, because clip may be null.
        if (!usable || i >= clip->tracks.size()) continue;
        for (const Channel& ch : clip->tracks[i].channels) {
            float v[4];
            // The component test comes first so that sample writes three floats at most into v.
            if (ch.components != 3 || !sample(ch, frame, v)) continue;
            if (ch.kind == ChannelKind::Translation) pose[i].translation = {v[0], v[1], v[2]};
            else if (ch.kind == ChannelKind::Scale) pose[i].scale = {v[0], v[1], v[2]};
            else if (isRotation(ch.kind)) pose[i].rotation = eulerToMatrix(ch.kind, v);
        }
    }
}

// Mixes two clips with weights 1 - w and w, bone by bone. A part that neither clip supplies keeps
// its rest value.
inline void blendPoses(const Skeleton& skeleton, const AnimationClip* clipA, float frameA, const AnimationClip* clipB,
                       float frameB, float w, Pose& pose) {
    pose.resize(skeleton.bones.size());
    const AnimationClip* clips[2] = {clipA, clipB};
    const float frames[2] = {frameA, frameB};
    const float weights[2] = {1.0f - w, w};
    const bool usable[2] = {fits(skeleton, clipA), fits(skeleton, clipB)};
    for (std::size_t i = 0; i < pose.size(); ++i) {
        pose[i] = skeleton.bones[i].rest;
        float ts[3] = {0, 0, 0}, ss[3] = {0, 0, 0};
        Quat rot;
        bool foundT = false, foundR = false, foundS = false;
        bool covers[2] = {false, false}, hasScale[2] = {false, false};
        int covering = 0;
        for (int k = 0; k < 2; ++k) {
            if (!usable[k] || i >= clips[k]->tracks.size()) continue;
            covers[k] = true;
            for (const Channel& ch : clips[k]->tracks[i].channels) {
                float v[4];
                if (ch.components != 3 || !sample(ch, frames[k], v)) continue;
                if (ch.kind == ChannelKind::Translation) {
                    for (int c = 0; c < 3; ++c) ts[c] += weights[k] * v[c];
                    foundT = true;
                } else if (ch.kind == ChannelKind::Scale) {
                    for (int c = 0; c < 3; ++c) ss[c] += weights[k] * v[c];
                    hasScale[k] = foundS = true;
                } else if (isRotation(ch.kind)) {
                    const Quat q = matrixToQuaternion(eulerToMatrix(ch.kind, v));
                    // `covering` is 0 until a clip with a track for this bone has been handled. If
                    // the first clip has a track but no rotation, rot is still the identity and
                    // the second clip's rotation is blended from there.
                    rot = covering == 0 ? q : slerp(rot, q, weights[k]);
                    foundR = true;
                }
            }
            ++covering;
        }
        if (foundT) pose[i].translation = {ts[0], ts[1], ts[2]};
        if (foundR) {
            const float len = std::sqrt(rot.w * rot.w + rot.x * rot.x + rot.y * rot.y + rot.z * rot.z);
            const Quat n = len > 1e-8f ? Quat{rot.w / len, rot.x / len, rot.y / len, rot.z / len} : Quat{};
            pose[i].rotation = quaternionToMatrix(n);
        }
        if (foundS) {
            for (int k = 0; k < 2; ++k) {
                // A clip that has a track for the bone but no scale counts as scale 1. With w =
                // 0.75, a first clip at scale 2 and a second without one, the sum is 0.25 * 2 +
                // 0.75 = 1.25.
                if (covers[k] && !hasScale[k]) {
                    for (float& c : ss) c += weights[k];
                }
            }
            pose[i].scale = {ss[0], ss[1], ss[2]};
        }
    }
}

}  // namespace kxplain
