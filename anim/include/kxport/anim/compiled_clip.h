// Clips compiled for repeated sampling.
//
// The pose sampler only ever evaluates a curve at whole frames and
// interpolates between two of them. compileClip() therefore evaluates every
// posed channel once at each whole frame of its keyed span (units: frames) and
// stores those values four bones side by side, so that sampling a pose reads
// two rows of values per four bones instead of searching keys. Sampling a
// compiled clip gives exactly the pose that samplePose() / blendPoses() give
// for the clip it was compiled from, bit for bit.
//
// Ownership: a CompiledClip owns a copy of everything it needs; the source
// clip may change or go away after compileClip(). Memory: 144 bytes per whole
// frame of keyed span (over the whole clip) per four bones, plus the copy of
// the clip without the keys of the bones it baked. A bone whose
// track does not have the usual shape (at most one translation, one rotation
// and one scale channel of three components, finite values and key times,
// a span of at most kMaxCompiledFrames frames) is sampled from its keys as
// samplePose() does, with the same results.
//
// Threads: compileClip() writes only its output. Sampling only reads the
// compiled clips and the skeleton and writes the caller's pose, so any number
// of threads may sample shared compiled clips into distinct poses.
// Allocation: compileClip() allocates; sampling allocates nothing beyond
// resizing the output pose to the bone count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxport/anim/model.h"
#include "kxport/anim/pose.h"

namespace kxport::anim {

// Longest keyed span, in whole frames, that is compiled for a clip.
inline constexpr std::int32_t kMaxCompiledFrames = 8192;

// Four consecutive bones of a compiled clip. Filled by compileClip(); read by
// the sampling functions only.
struct CompiledBlock {
    // Per bone: bit 0 translation, 1 rotation, 2 scale baked; bit 3 sampled from keys.
    std::array<std::uint8_t, 4> lanes{};
    std::array<std::uint8_t, 4> rotationOrder{};  // row of kRotationAxisOrder
    // The same, one bit per lane, for the sampler's four-lane steps:
    std::array<std::uint8_t, 3> bakedLanes{};  // per property: baked lanes
    std::uint8_t keyLanes = 0;                 // lanes sampled from keys
    std::array<std::uint8_t, 9> axisLanes{};   // [3 p + a]: lanes whose p-th applied axis is a
    std::uint8_t evenLanes = 0;                // lanes whose axis order is an even permutation
    // axisLanes, then evenLanes, as four 32-bit lane masks each (all ones in
    // the lanes of the bit), ready for the sampler's vector registers.
    std::array<std::array<std::uint32_t, 4>, 10> axisMasks{};
};

struct CompiledClip {
    AnimationClip source;              // the clip as compiled; channels only for bones sampled from keys
    std::size_t usedTracks = 0;        // one past the last track that has channels
    std::vector<CompiledBlock> blocks; // bones 4b to 4b + 3 in blocks[b]
    float firstFrame = 0.0f;           // whole frame of row 0
    std::int32_t lastRow = -1;         // rows 0 to lastRow; -1 when no bone is baked
    // Row after row (one whole frame each), block after block, 36 floats per
    // block: translation x, y, z, the rotation's three angles (turns) in the
    // order they are applied (kRotationAxisOrder[rotationOrder]) and scale x, y, z,
    // each for the block's four bones. A pose reads two neighbouring rows.
    std::vector<float> values;
    bool boundedValues = true;  // every value below 2^126 in magnitude: no interpolation overflows
};

// Compiles `clip`; replaces whatever `out` held.
void compileClip(const AnimationClip& clip, CompiledClip& out);

// samplePose() on a compiled clip (may be null); same result as samplePose()
// on the clip it was compiled from.
void sampleCompiledPose(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose);

// blendPoses() on compiled clips (either may be null); same result as
// blendPoses() on the clips they were compiled from.
void blendCompiledPoses(const Skeleton& skeleton, const CompiledClip* clipA, float frameA, const CompiledClip* clipB,
                        float frameB, float weightB, Pose& pose);

}  // namespace kxport::anim
