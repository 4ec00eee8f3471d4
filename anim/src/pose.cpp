/*
 * Turns animation clips into bone poses, from one clip or as a weighted mix of two. Both routes
 * start each bone at its rest transform and overwrite just the properties that sampled channels
 * supply, pairing tracks with bones by index. Single-clip sampling composes Euler angles straight
 * into a matrix, while the mix goes through quaternions in lane 0 of the four-lane rotation step
 * and back to a matrix. In the mix the sides run in order: the first clip that covers a bone sets
 * its rotation, and the second is interpolated onto it. The scalar quaternion functions stand
 * apart from that path.
 */
#include "kxport/anim/pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fast_math.h"
#include "pose_kernel.h"

namespace kxport::anim {

using namespace detail;

// True only when the clip has more tracks than the skeleton has bones and every surplus track is
// without channels, so ignoring the surplus loses no motion.
bool hasEmptyTail(const Skeleton& skeleton, const AnimationClip& clip) {
    const std::size_t bones = skeleton.bones.size();
    const std::size_t tracks = clip.tracks.size();
    if (bones < 1 || tracks <= bones) return false;
    return std::all_of(clip.tracks.begin() + static_cast<std::ptrdiff_t>(bones), clip.tracks.end(),
                       [](const BoneTrack& track) { return track.channels.empty(); });
}

bool fitsSkeleton(const Skeleton& skeleton, const AnimationClip* clip) {
    if (clip == nullptr || clip->tracks.empty()) return false;
    return clip->tracks.size() <= skeleton.bones.size() || hasEmptyTail(skeleton, *clip);
}

// A kind that is not a rotation yields the identity. The matrix is stored by columns, so out[1] is
// row 1 of column 0.
void eulerToMatrix(ChannelKind kind, const float* turns, Matrix3& out) {
    if (!isRotationKind(kind)) {
        out = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        return;
    }
    // Angles arrive in turns, so 0.25 becomes a quarter circle in radians; the fourth lane is
    // padding for the four-wide sine and cosine.
    const float theta[4] = {turns[0] * kTwoPi, turns[1] * kTwoPi, turns[2] * kTwoPi, 0.0f};
    float s[4];
    float c[4];
    sinCos4(theta, s, c);
    composeEuler(rotationOrderIndex(kind), c, s, out);
}

// Expects a pure rotation stored by columns. Each branch divides by four times one quaternion
// component, chosen so that the divisor stays well away from zero. The identity has trace 3, so s
// is 4 and w is 1; a half turn about x has trace -1 and takes the next branch, where s is 4 and x
// is 1.
Quaternion matrixToQuaternion(const Matrix3& m) {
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

// Expects a unit quaternion, since nothing is normalised here. With w and z both about 0.7071,
// element 1 becomes 1: the x axis turns onto y.
Matrix3 quaternionToMatrix(const Quaternion& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
            2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
            2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

Quaternion slerp(const Quaternion& from, const Quaternion& to, float t) {
    Quaternion q = to;
    float d = from.w * q.w + from.x * q.x + from.y * q.y + from.z * q.z;
    // A quaternion and its negative are the same rotation, so flipping one end when the dot
    // product is negative takes the shorter arc.
    if (d < 0.0f) {
        d = -d;
        q = {-q.w, -q.x, -q.y, -q.z};
    }
    float a = 1.0f - t;
    float b = t;
    // Nearly parallel ends keep the linear weights, because the sine used as divisor below
    // approaches zero there. Otherwise, for perpendicular quaternions at t = 0.5, both weights are
    // sin(45°) / sin(90°), about 0.7071.
    if (d < kParallelDot) {
        const float dot[4] = {std::min(d, 1.0f), 0.0f, 0.0f, 0.0f};
        float theta[4];
        acos4(dot, theta);
        const float angles[4] = {theta[0], (1.0f - t) * theta[0], t * theta[0], 0.0f};
        float s[4];
        float c[4];
        sinCos4(angles, s, c);
        a = s[1] / s[0];
        b = s[2] / s[0];
    }
    return {a * from.w + b * q.w, a * from.x + b * q.x, a * from.y + b * q.y, a * from.z + b * q.z};
}

namespace detail {

namespace {

// A rotation channel's value as lane 0 of the blend's rotation step: the
// compiled clips' blend runs the same step on four bones at once.
QLanes laneQuaternion(ChannelKind kind, const float* turns) {
    const std::size_t order = rotationOrderIndex(kind);
    const auto& axes = kRotationAxisOrder[order];
    // Angles are reordered from axis order to order of application, each in lane 0 of its own
    // register. Row 1 of the table is {0, 2, 1}, so the registers get turns[0], turns[2] and
    // turns[1], and axisBits marks entries 0, 5 and 7 of `at`.
    const float applied[12] = {turns[axes[0]], 0, 0, 0, turns[axes[1]], 0, 0, 0, turns[axes[2]], 0, 0, 0};
    const F4 lanes[3] = {load4(applied), load4(applied + 4), load4(applied + 8)};
    const auto row = static_cast<std::uint8_t>(order);
    const AxisBits bits = axisBits(&row, 1);
    return eulerQuaternion(lanes, axisLanes(bits.at, bits.even));
}

void setLaneRotation(const QLanes& q, Matrix3& out) {
    F4 m[9];
    rotationOfQuaternion(q, m);
    for (std::size_t e = 0; e < 9; ++e) {
        float lanes[4];
        store4(lanes, m[e]);
        out[e] = lanes[0];
    }
}

}  // namespace

void sampleTrack(const BoneTrack& track, float frame, BonePose& out) {
    for (const Channel& channel : track.channels) {
        float v[4];
        // The component test comes first, so other channels are never sampled; a failed sample
        // leaves what `out` already holds.
        if (!isPosedVector(channel) || !channel.sample(frame, v)) continue;
        if (channel.kind == ChannelKind::Translation) {
            out.translation = {v[0], v[1], v[2]};
        } else if (channel.kind == ChannelKind::Scale) {
            out.scale = {v[0], v[1], v[2]};
        } else if (isRotationKind(channel.kind)) {
            eulerToMatrix(channel.kind, v, out.rotation);
        }
    }
}

namespace {

// The per-bone blend's sums and rotation, fed channel value by channel value.
struct BoneBlend {
    float ts[3] = {0, 0, 0};
    float ss[3] = {0, 0, 0};
    // Starts as the identity, which is what the second clip's rotation is interpolated from when
    // the first covers the bone but gives no rotation.
    QLanes rotation = {splat(1.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
    bool foundTranslation = false, foundRotation = false, foundScale = false;
    bool hasScale[2] = {false, false};
    int covering = 0;  // clips before the one being added

    void add(int k, float weight, ChannelKind kind, const float* v) {
        if (kind == ChannelKind::Translation) {
            for (int c = 0; c < 3; ++c) ts[c] += weight * v[c];
            foundTranslation = true;
        } else if (kind == ChannelKind::Scale) {
            for (int c = 0; c < 3; ++c) ss[c] += weight * v[c];
            hasScale[k] = true;
            foundScale = true;
        } else if (isRotationKind(kind)) {
            const QLanes q = laneQuaternion(kind, v);
            // The first covering clip's rotation is taken whole, whatever its weight; the weight
            // matters only for a clip added after another.
            rotation = covering == 0 ? q : slerpLanes(rotation, q, weight);
            foundRotation = true;
        }
    }

    void write(const BlendBone (&sides)[2], BonePose& out) {
        if (foundTranslation) out.translation = {ts[0], ts[1], ts[2]};
        if (foundRotation) setLaneRotation(rotation, out.rotation);
        if (foundScale) {
            for (int k = 0; k < 2; ++k) {
                // A clip that covers the bone without a scale value counts as scale 1. With scale
                // 2 at weight 0.75 and no scale at weight 0.25, the result is 1.5 + 0.25 = 1.75. A
                // clip that does not cover the bone adds nothing.
                if (sides[k].covers() && !hasScale[k]) {
                    for (float& c : ss) c += sides[k].weight;
                }
            }
            out.scale = {ss[0], ss[1], ss[2]};
        }
    }
};

}  // namespace

void blendBone(const BlendBone (&sides)[2], BonePose& out) {
    BoneBlend blend;
    for (int k = 0; k < 2; ++k) {
        const BlendBone& side = sides[k];
        if (side.track != nullptr) {
            for (const Channel& channel : side.track->channels) {
                float v[4];
                if (isPosedVector(channel) && channel.sample(side.frame, v)) blend.add(k, side.weight, channel.kind, v);
            }
        } else if (side.baked != nullptr) {
            // At most one channel per property: the order of the three does not matter.
            const BakedBone& baked = *side.baked;
            for (int p = 0; p < 3; ++p) {
                if (baked.ok & (1 << p)) blend.add(k, side.weight, baked.kinds[p], baked.values[p]);
            }
        } else {
            // Skips the increment below, so if the first side is absent the second still counts as
            // the first covering clip.
            continue;
        }
        // Raised after all of this side's channels, even if none gave a value, since covering
        // depends on having a track or baked values.
        ++blend.covering;
    }
    blend.write(sides, out);
}

void blendTracks(const BoneTrack* trackA, float frameA, float weightA, const BoneTrack* trackB, float frameB,
                 float weightB, BonePose& out) {
    const BlendBone sides[2] = {{trackA, nullptr, frameA, weightA}, {trackB, nullptr, frameB, weightB}};
    blendBone(sides, out);
}

}  // namespace detail

void samplePose(const Skeleton& skeleton, const AnimationClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const bool usable = fitsSkeleton(skeleton, clip);
    for (std::size_t i = 0; i < bones; ++i) {
        pose[i] = skeleton.bones[i].rest;
        // An unusable clip, or a bone past the last track, leaves the rest pose; testing `usable`
        // first also keeps a null clip from being dereferenced.
        if (usable && i < clip->tracks.size()) sampleTrack(clip->tracks[i], frame, pose[i]);
    }
}

void blendPoses(const Skeleton& skeleton, const AnimationClip* clipA, float frameA,
                const AnimationClip* clipB, float frameB, float weightB, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const bool usableA = fitsSkeleton(skeleton, clipA);
    const bool usableB = fitsSkeleton(skeleton, clipB);
    for (std::size_t i = 0; i < bones; ++i) {
        pose[i] = skeleton.bones[i].rest;
        // A null track marks the bone as not covered by that clip, which blendBone treats
        // differently from a track with no channels.
        const BoneTrack* a = usableA && i < clipA->tracks.size() ? &clipA->tracks[i] : nullptr;
        const BoneTrack* b = usableB && i < clipB->tracks.size() ? &clipB->tracks[i] : nullptr;
        blendTracks(a, frameA, 1.0f - weightB, b, frameB, weightB, pose[i]);
    }
}

}  // namespace kxport::anim
