#include "kxport/anim/pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kxport::anim {
namespace {

constexpr float kParallelDot = 0.9995f;
constexpr float kMinQuaternionLength = 1e-8f;

bool isPosedVector(const Channel& channel) { return channel.components == 3; }

}  // namespace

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

void eulerToMatrix(ChannelKind kind, const float* turns, Matrix3& out) {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // by rows
    if (isRotationKind(kind)) {
        for (const int axis : kRotationAxisOrder[rotationOrderIndex(kind)]) {
            const float theta = turns[axis] * kTwoPi;
            const float c = std::cos(theta);
            const float s = std::sin(theta);
            const int p = (axis + 1) % 3;
            const int q = (axis + 2) % 3;
            for (int j = 0; j < 3; ++j) {
                const float mp = m[p][j];
                const float mq = m[q][j];
                m[p][j] = c * mp - s * mq;
                m[q][j] = s * mp + c * mq;
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out[static_cast<std::size_t>(3 * c + r)] = m[r][c];
    }
}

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

Matrix3 quaternionToMatrix(const Quaternion& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
            2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
            2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

Quaternion slerp(const Quaternion& from, const Quaternion& to, float t) {
    Quaternion q = to;
    float d = from.w * q.w + from.x * q.x + from.y * q.y + from.z * q.z;
    if (d < 0.0f) {
        d = -d;
        q = {-q.w, -q.x, -q.y, -q.z};
    }
    float a = 1.0f - t;
    float b = t;
    if (d < kParallelDot) {
        const float theta = std::acos(std::min(d, 1.0f));
        const float sinTheta = std::sin(theta);
        a = std::sin((1.0f - t) * theta) / sinTheta;
        b = std::sin(t * theta) / sinTheta;
    }
    return {a * from.w + b * q.w, a * from.x + b * q.x, a * from.y + b * q.y, a * from.z + b * q.z};
}

void samplePose(const Skeleton& skeleton, const AnimationClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const bool usable = fitsSkeleton(skeleton, clip);
    for (std::size_t i = 0; i < bones; ++i) {
        BonePose& out = pose[i];
        out = skeleton.bones[i].rest;
        if (!usable || i >= clip->tracks.size()) continue;
        for (const Channel& channel : clip->tracks[i].channels) {
            float v[4];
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
}

void blendPoses(const Skeleton& skeleton, const AnimationClip* clipA, float frameA,
                const AnimationClip* clipB, float frameB, float weightB, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    if (bones == 0) return;

    struct Source {
        const AnimationClip* clip;
        float frame;
        float weight;
        bool usable;
    };
    const Source sources[2] = {{clipA, frameA, 1.0f - weightB, fitsSkeleton(skeleton, clipA)},
                               {clipB, frameB, weightB, fitsSkeleton(skeleton, clipB)}};

    for (std::size_t i = 0; i < bones; ++i) {
        BonePose& out = pose[i];
        out = skeleton.bones[i].rest;
        float ts[3] = {0, 0, 0};
        float ss[3] = {0, 0, 0};
        Quaternion rotation;
        bool foundTranslation = false, foundRotation = false, foundScale = false;
        bool covers[2] = {false, false};
        bool hasScale[2] = {false, false};
        int covering = 0;

        for (int k = 0; k < 2; ++k) {
            const Source& src = sources[k];
            if (!src.usable || i >= src.clip->tracks.size()) continue;
            covers[k] = true;
            for (const Channel& channel : src.clip->tracks[i].channels) {
                float v[4];
                if (!isPosedVector(channel) || !channel.sample(src.frame, v)) continue;
                if (channel.kind == ChannelKind::Translation) {
                    for (int c = 0; c < 3; ++c) ts[c] += src.weight * v[c];
                    foundTranslation = true;
                } else if (channel.kind == ChannelKind::Scale) {
                    for (int c = 0; c < 3; ++c) ss[c] += src.weight * v[c];
                    hasScale[k] = true;
                    foundScale = true;
                } else if (isRotationKind(channel.kind)) {
                    Matrix3 m;
                    eulerToMatrix(channel.kind, v, m);
                    const Quaternion q = matrixToQuaternion(m);
                    rotation = covering == 0 ? q : slerp(rotation, q, src.weight);
                    foundRotation = true;
                }
            }
            ++covering;
        }

        if (foundTranslation) out.translation = {ts[0], ts[1], ts[2]};
        if (foundRotation) {
            Quaternion q = rotation;
            const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
            q = len > kMinQuaternionLength ? Quaternion{q.w / len, q.x / len, q.y / len, q.z / len} : Quaternion{};
            out.rotation = quaternionToMatrix(q);
        }
        if (foundScale) {
            for (int k = 0; k < 2; ++k) {
                if (covers[k] && !hasScale[k]) {
                    for (float& c : ss) c += sources[k].weight;
                }
            }
            out.scale = {ss[0], ss[1], ss[2]};
        }
    }
}

}  // namespace kxport::anim
