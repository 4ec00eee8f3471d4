// The compiled clips' sampler works on groups of bones in one of two forms
// chosen once at start-up: eight bones (two blocks side by side) in AVX2
// lanes where the processor and the system have them
// (compiled_clip_avx2.cpp), else four bones (one block) in the four lanes of
// lanes.h (compiled_clip.cpp). Both run the code of compiled_lanes.inc and
// rotation_lanes.inc, the same operations lane by lane, so a pose has the
// same bits on every machine. This header holds what compiled_clip.cpp hands
// to either form and the per-bone paths they hand back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_math.h"
#include "kxport/anim/compiled_clip.h"

namespace kxport::anim::detail {

inline constexpr std::size_t kRowFloats = 36;  // one block in one row
inline constexpr int kGroupLanes = 8;          // bones of the widest group

// Which whole frames one sampling time reads: the nearest one alone, or two
// neighbours and the fraction between them (Channel::sample's rule).
struct FramePlan {
    bool nearest;
    float a;
    float b;
    float frac;
};

// The two rows one sampling time reads (the same row twice for a whole frame).
struct Rows {
    const float* a;
    const float* b;
};

// One block of a clip and its 36 floats in the two rows; a block the clip does
// not have reads as a block with no bone and rows of zeros.
struct BlockRows {
    const CompiledBlock* block;
    const float* a;
    const float* b;
};

inline constexpr CompiledBlock kNoBlock{};
alignas(16) inline constexpr float kZeroRow[kRowFloats] = {};

inline BlockRows blockRows(const CompiledClip* clip, const Rows& rows, std::size_t b) {
    if (clip == nullptr || b >= clip->blocks.size()) return {&kNoBlock, kZeroRow, kZeroRow};
    if (rows.a == nullptr) return {&clip->blocks[b], kZeroRow, kZeroRow};  // no bone baked: all from keys
    return {&clip->blocks[b], rows.a + b * kRowFloats, rows.b + b * kRowFloats};
}

// sampleCompiledPose() after the rest poses of the bones beyond the blocks.
struct SampleJob {
    const Skeleton* skeleton;
    const CompiledClip* clip;  // fits the skeleton
    FramePlan plan;
    Rows rows;
    float frame;
    std::size_t bones;  // bones the blocks pose: at most 4 * blocks
    BonePose* pose;
};

// blendCompiledPoses() after the rest poses of the bones beyond the blocks.
struct BlendJob {
    const Skeleton* skeleton;
    const CompiledClip* clips[2];  // null where the clip is absent or does not fit
    FramePlan plans[2];
    Rows rows[2];
    float frames[2];
    float weights[2];
    std::size_t bones;  // bones the blocks of the longer clip pose
    BonePose* pose;
};

// One clip's sampled values in a group, lane by lane, for the per-bone paths:
// component vectors (translation, rotation angles in applied order, scale),
// per property the lanes with a value, the lanes the clip covers (blend) and
// the lanes sampled from keys. Lane bits: bit l is the group's bone l.
struct GroupLanes {
    float v[9][kGroupLanes];
    int ok[3];
    int covers;
    int fromKeys;
};

// What the blend gives a group: sums of translation and scale (x, y, z each),
// column-major rotation elements, and the lanes whose rotation it sets.
struct BlendedLanes {
    float sums[6][kGroupLanes];
    float rotations[9][kGroupLanes];
    int rotated;
};

// The live lanes of the group of bones from `first` on when some of them are
// sampled from keys, one bone at a time.
void writeSampledLanes(const SampleJob& job, std::size_t first, int live, const GroupLanes& values,
                       const float (&rotations)[9][kGroupLanes]);
void writeBlendedLanes(const BlendJob& job, std::size_t first, int live, bool covered, const GroupLanes (&sides)[2],
                       const BlendedLanes& blended);

// The compiled clips' sampler in a form of one's choice (tests hold the forms
// to each other); sampleCompiledPose() and blendCompiledPoses() take
// startupForm(), AVX2 where the processor has it (decided during static
// initialisation; earlier callers get four lanes).
enum class GroupForm { fourLanes, avx2 };
GroupForm startupForm();
void sampleCompiledPoseIn(GroupForm form, const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose);
void blendCompiledPosesIn(GroupForm form, const Skeleton& skeleton, const CompiledClip* clipA, float frameA,
                          const CompiledClip* clipB, float frameB, float weightB, Pose& pose);

namespace four {
void sampleGroups(const SampleJob& job);
void blendGroups(const BlendJob& job);
}  // namespace four

#if KX_ANIM_AVX_DISPATCH
namespace avx2 {  // where trig::avx2Available
void sampleGroups(const SampleJob& job);
void blendGroups(const BlendJob& job);
// Eight lanes of sinCosSingle, the sampler's double-precision sine and cosine
// and the arc cosine, for the tests that hold them to the four-lane forms.
void sinCosSingle8(const float* x, float* s, float* c);
void sinCosWide8(const float* x, float* s, float* c);
void acos8(const float* x, float* out);
}  // namespace avx2
#endif

}  // namespace kxport::anim::detail
