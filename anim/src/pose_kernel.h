// Per-bone pieces shared by the sampler on plain clips (pose.cpp) and on
// compiled clips (compiled_clip.cpp). Both paths run these very operations,
// so a compiled clip gives the same bits as the clip it was compiled from.
#pragma once

#include <array>
#include <cstddef>

#include "kxport/anim/model.h"
#include "kxport/anim/pose.h"
#include "rotation_blend.h"

namespace kxport::anim::detail {

inline bool isPosedVector(const Channel& channel) { return channel.components == 3; }

// Left-multiplies the row-held matrix m by the rotation about axis X.
template <int X>
inline void rotateRows(float (&m)[3][3], float c, float s) {
    constexpr int p = (X + 1) % 3;
    constexpr int q = (X + 2) % 3;
    for (int j = 0; j < 3; ++j) {
        const float mp = m[p][j];
        const float mq = m[q][j];
        m[p][j] = c * mp - s * mq;
        m[q][j] = s * mp + c * mq;
    }
}

template <int A0, int A1, int A2>
inline void composeInOrder(const float* cosines, const float* sines, Matrix3& out) {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // by rows
    rotateRows<A0>(m, cosines[A0], sines[A0]);
    rotateRows<A1>(m, cosines[A1], sines[A1]);
    rotateRows<A2>(m, cosines[A2], sines[A2]);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out[static_cast<std::size_t>(3 * c + r)] = m[r][c];
    }
}

// The rotation matrix of Euler angles from the cosines and sines of the three
// axis angles (indexed by axis), applied in the order of row `order` of
// kRotationAxisOrder. One instance per order keeps the matrix in registers.
inline void composeEuler(std::size_t order, const float* cosines, const float* sines, Matrix3& out) {
    static_assert(kRotationAxisOrder == std::array<std::array<int, 3>, 6>{{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}},
                  "the instances below follow the axis-order table");
    switch (order) {
        case 0: composeInOrder<0, 1, 2>(cosines, sines, out); break;
        case 1: composeInOrder<0, 2, 1>(cosines, sines, out); break;
        case 2: composeInOrder<1, 0, 2>(cosines, sines, out); break;
        case 3: composeInOrder<1, 2, 0>(cosines, sines, out); break;
        case 4: composeInOrder<2, 0, 1>(cosines, sines, out); break;
        default: composeInOrder<2, 1, 0>(cosines, sines, out); break;
    }
}

// One bone of samplePose from its track (the caller has set `out` to the rest pose).
void sampleTrack(const BoneTrack& track, float frame, BonePose& out);

// A bone's values from a compiled clip's rows: what the channels of its track
// (at most one per property) give at the sampled frame.
struct BakedBone {
    int ok = 0;                // bit p: property p (translation, rotation, scale) has a value
    ChannelKind kinds[3] = {ChannelKind::Translation, ChannelKind::RotationXYZ, ChannelKind::Scale};
    float values[3][3] = {};   // by property; rotation angles by axis, in turns
};

// One clip's part in the blend of a bone: its track, or its baked values, or
// neither when the clip does not cover the bone.
struct BlendBone {
    const BoneTrack* track;
    const BakedBone* baked;
    float frame;
    float weight;
    bool covers() const { return track != nullptr || baked != nullptr; }
};

// One bone of blendPoses from two clips' parts (A first). The caller has set
// `out` to the rest pose.
void blendBone(const BlendBone (&sides)[2], BonePose& out);

// One bone of blendPoses; a null track is a clip that does not cover the bone.
// The caller has set `out` to the rest pose.
void blendTracks(const BoneTrack* trackA, float frameA, float weightA, const BoneTrack* trackB, float frameB,
                 float weightB, BonePose& out);

}  // namespace kxport::anim::detail
