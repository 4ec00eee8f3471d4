// Pose sampling and two-clip blending, clip fit tests and rotation conversions.
//
// Skeletons and clips are only read; the output pose is resized to the bone
// count and every entry is written. Apart from that resize nothing allocates.
// Every function is pure in its inputs: distinct output poses may be built on
// different threads at once. Sines, cosines and arc cosines are the sampler's
// own, within 1 ulp of the true value. The blend turns Euler angles into
// quaternions directly (half-angle sines and cosines within 2^-23), without
// the matrix in between: its rotation entries stay within 8 ulp of 1 of the
// matrix -> quaternion -> slerp -> matrix route. For many poses from one clip,
// compile it (compiled_clip.h): same poses, bit for bit, several times faster.
#pragma once

#include <array>
#include <cstdint>

#include "kxport/anim/model.h"

namespace kxport::anim {

// Scalar first: w, x, y, z. Identity is (1, 0, 0, 0).
struct Quaternion {
    float w = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

using Matrix3 = std::array<float, 9>;  // column-major, for column vectors

// True when the skeleton has bones, the clip has more tracks than bones, and
// every track beyond the last bone has no channels.
bool hasEmptyTail(const Skeleton& skeleton, const AnimationClip& clip);

// True when `clip` is present, has tracks, and has no more tracks than bones or
// an empty tail. A clip that does not fit contributes nothing to any bone.
bool fitsSkeleton(const Skeleton& skeleton, const AnimationClip* clip);

// Rotation matrix of Euler angles `turns` (about x, y, z) applied in the axis
// order of rotation kind `kind` (5 to 10; other values give the identity).
void eulerToMatrix(ChannelKind kind, const float* turns, Matrix3& out);

Quaternion matrixToQuaternion(const Matrix3& m);
Matrix3 quaternionToMatrix(const Quaternion& q);

// Spherical interpolation from `from` towards `to` by t along the shorter arc;
// linear weights when the two are nearly parallel. The result is not normalised.
Quaternion slerp(const Quaternion& from, const Quaternion& to, float t);

// Pose of `skeleton` from `clip` (may be null) at `frame`: rest pose per bone,
// replaced by the clip's 3-component translation, rotation and scale channels.
void samplePose(const Skeleton& skeleton, const AnimationClip* clip, float frame, Pose& pose);

// Blend of clip A at frameA (weight 1 - weightB) and clip B at frameB (weight
// weightB, not clamped): weighted sums of translation and scale, slerp of
// rotations. Either clip may be null.
void blendPoses(const Skeleton& skeleton, const AnimationClip* clipA, float frameA,
                const AnimationClip* clipB, float frameB, float weightB, Pose& pose);

}  // namespace kxport::anim
