// Per-bone pieces shared by the sampler on plain clips (pose.cpp) and on
// compiled clips (compiled_clip.cpp). Both paths run these very operations,
// so a compiled clip gives the same bits as the clip it was compiled from.
#pragma once

#include <cstddef>

#include "kxport/anim/model.h"
#include "kxport/anim/pose.h"

namespace kxport::anim::detail {

inline constexpr float kParallelDot = 0.9995f;
inline constexpr float kMinQuaternionLength = 1e-8f;

inline bool isPosedVector(const Channel& channel) { return channel.components == 3; }

// The rotation matrix of Euler angles from the cosines and sines of the three
// axis angles (indexed by axis), applied in the order of row `order` of
// kRotationAxisOrder.
inline void composeEuler(std::size_t order, const float* cosines, const float* sines, Matrix3& out) {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // by rows
    for (const int axis : kRotationAxisOrder[order]) {
        const float c = cosines[axis];
        const float s = sines[axis];
        const int p = (axis + 1) % 3;
        const int q = (axis + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const float mp = m[p][j];
            const float mq = m[q][j];
            m[p][j] = c * mp - s * mq;
            m[q][j] = s * mp + c * mq;
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out[static_cast<std::size_t>(3 * c + r)] = m[r][c];
    }
}

// Rotation of the blend's accumulated quaternion: normalised, or the identity
// when it has (nearly) no length.
Matrix3 normalisedRotation(const Quaternion& q);

// One bone of samplePose from its track (the caller has set `out` to the rest pose).
void sampleTrack(const BoneTrack& track, float frame, BonePose& out);

// One bone of blendPoses; a null track is a clip that does not cover the bone.
// The caller has set `out` to the rest pose.
void blendTracks(const BoneTrack* trackA, float frameA, float weightA, const BoneTrack* trackB, float frameB,
                 float weightB, BonePose& out);

}  // namespace kxport::anim::detail
