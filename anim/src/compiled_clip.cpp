#include "kxport/anim/compiled_clip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "compiled_groups.h"
#include "curve.h"
#include "fast_math.h"
#include "lanes.h"
#include "pose_kernel.h"
#include "rotation_blend.h"

namespace kxport::anim {

using namespace detail;

namespace {

bool fits(const Skeleton& skeleton, const CompiledClip* clip) {
    if (clip == nullptr || clip->source.tracks.empty()) return false;
    const std::size_t bones = skeleton.bones.size();
    return clip->source.tracks.size() <= bones || (bones >= 1 && clip->usedTracks <= bones);
}

FramePlan planFrame(float frame) {
    const float whole = std::floor(frame);
    const float frac = frame - whole;
    if (frac < kNearWholeFrame || frac > kNearNextFrame) return {true, roundHalfAway(frame), 0.0f, 0.0f};
    return {false, whole, whole + 1.0f, frac};
}

// Row of a whole frame; frames outside the rows hold the first or last row's
// value (the first or last key), and NaN reads the last as the key search does.
std::size_t rowOf(const CompiledClip& clip, float frame) {
    const auto last = static_cast<std::size_t>(clip.lastRow);
    if (frame != frame) return last;
    const float r = frame - clip.firstFrame;
    if (!(r > 0.0f)) return 0;
    if (r >= static_cast<float>(clip.lastRow)) return last;
    return static_cast<std::size_t>(r);
}

Rows rowsOf(const CompiledClip& clip, const FramePlan& plan) {
    if (clip.lastRow < 0) return {nullptr, nullptr};
    const std::size_t stride = clip.blocks.size() * kRowFloats;
    const float* a = clip.values.data() + rowOf(clip, plan.a) * stride;
    return {a, plan.nearest ? a : clip.values.data() + rowOf(clip, plan.b) * stride};
}

// One lane of a group's sampled values, with each value in the order of its channel.
void bakedLane(const CompiledBlock& block, const GroupLanes& values, int lane, BakedBone& out) {
    const auto l = static_cast<std::size_t>(lane);
    out.ok = 0;
    for (int p = 0; p < 3; ++p) out.ok |= (values.ok[p] >> lane & 1) << p;
    const std::size_t order = block.rotationOrder[l % 4];
    out.kinds[1] = kRotationKinds[order];
    for (std::size_t c = 0; c < 3; ++c) {
        out.values[0][c] = values.v[c][l];
        out.values[1][kRotationAxisOrder[order][c]] = values.v[3 + c][l];
        out.values[2][c] = values.v[6 + c][l];
    }
}

}  // namespace

namespace detail {

void writeSampledLanes(const SampleJob& job, std::size_t first, int live, const GroupLanes& values,
                       const float (&rotations)[9][kGroupLanes]) {
    for (int lane = 0; lane < kGroupLanes && (live >> lane & 1); ++lane) {
        const std::size_t i = first + static_cast<std::size_t>(lane);
        BonePose& out = job.pose[i];
        const BonePose& rest = job.skeleton->bones[i].rest;
        out = rest;
        if (values.fromKeys >> lane & 1) {
            sampleTrack(job.clip->source.tracks[i], job.frame, out);
            continue;
        }
        if (values.ok[0] >> lane & 1) out.translation = {values.v[0][lane], values.v[1][lane], values.v[2][lane]};
        if (values.ok[1] >> lane & 1) {
            for (std::size_t e = 0; e < 9; ++e) out.rotation[e] = rotations[e][lane];
        }
        if (values.ok[2] >> lane & 1) out.scale = {values.v[6][lane], values.v[7][lane], values.v[8][lane]};
    }
}

// Bones sampled from keys in either clip are blended one by one: the clip that
// baked such a bone has its values but no longer its keys.
void writeBlendedLanes(const BlendJob& job, std::size_t first, int live, bool covered, const GroupLanes (&sides)[2],
                       const BlendedLanes& blended) {
    const int fromKeys = sides[0].fromKeys | sides[1].fromKeys;
    const int translated = sides[0].ok[0] | sides[1].ok[0];
    const int scaled = sides[0].ok[2] | sides[1].ok[2];
    for (int lane = 0; lane < kGroupLanes && (live >> lane & 1); ++lane) {
        const std::size_t i = first + static_cast<std::size_t>(lane);
        BonePose& out = job.pose[i];
        out = job.skeleton->bones[i].rest;
        if (!covered) continue;
        if (fromKeys >> lane & 1) {
            BakedBone baked[2];
            BlendBone bone[2];
            for (int k = 0; k < 2; ++k) {
                bone[k] = {nullptr, nullptr, job.frames[k], job.weights[k]};
                if (!(sides[k].covers >> lane & 1)) continue;
                if (sides[k].fromKeys >> lane & 1) {
                    bone[k].track = &job.clips[k]->source.tracks[i];
                } else {
                    bakedLane(job.clips[k]->blocks[i / 4], sides[k], lane, baked[k]);
                    bone[k].baked = &baked[k];
                }
            }
            blendBone(bone, out);
            continue;
        }
        if (translated >> lane & 1) out.translation = {blended.sums[0][lane], blended.sums[1][lane], blended.sums[2][lane]};
        if (scaled >> lane & 1) out.scale = {blended.sums[3][lane], blended.sums[4][lane], blended.sums[5][lane]};
        if (blended.rotated >> lane & 1) {
            for (std::size_t e = 0; e < 9; ++e) out.rotation[e] = blended.rotations[e][lane];
        }
    }
}

// The four-lane form (SSE2 or plain arrays, lanes.h) of the compiled clips'
// sampler; the eight-lane AVX2 form is in compiled_clip_avx2.cpp.
namespace four {

inline F4 loadGroup(const float* const (&p)[1]) { return load4(p[0]); }
inline F4 loadMaskGroup(const std::uint32_t* const (&p)[1]) { return loadMask(p[0]); }
inline F4 pick3(F4 m0, F4 x0, F4 m1, F4 x1, F4 m2, F4 x2) { return (m0 & x0) | (m1 & x1) | (m2 & x2); }

inline void sinCosWide3(const F4 (&x)[3], F4 (&s)[3], F4 (&c)[3]) {
    float in[3][4], sines[3][4], cosines[3][4];
    for (int p = 0; p < 3; ++p) store4(in[p], x[p]);
    sinCos12(&in[0][0], &sines[0][0], &cosines[0][0]);
    for (int p = 0; p < 3; ++p) {
        s[p] = load4(sines[p]);
        c[p] = load4(cosines[p]);
    }
}

// The first `count` lanes as bones of BonePose layout from component
// vectors: rotation elements 0 to 8, translation x, y, z, scale x, y, z (the
// 16th is not stored). One transpose per four components gives each bone its
// 60 bytes in four stores.
static_assert(sizeof(BonePose) == 15 * sizeof(float) && offsetof(BonePose, rotation) == 0 &&
                  offsetof(BonePose, translation) == 9 * sizeof(float) && offsetof(BonePose, scale) == 12 * sizeof(float),
              "BonePose is 15 floats in the order of its members");
inline void storeBones(const F4 (&components)[16], BonePose* out, int count) {
    F4 c[16];
    std::copy(std::begin(components), std::end(components), c);
    for (int g = 0; g < 16; g += 4) transpose4(c[g], c[g + 1], c[g + 2], c[g + 3]);
    for (int lane = 0; lane < count; ++lane) {
        auto* bytes = reinterpret_cast<unsigned char*>(&out[lane]);
        for (int g = 0; g < 4; ++g) storeBytes(bytes + 16 * g, c[4 * g + lane], g == 3 ? 12 : 16);
    }
}

#include "compiled_lanes.inc"

}  // namespace four

}  // namespace detail

namespace detail {

void sampleCompiledPoseIn(GroupForm form, const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const bool usable = fits(skeleton, clip);
    const std::size_t blockBones = usable ? std::min(bones, 4 * clip->blocks.size()) : 0;
    // The blocks' bones are written whole by the groups; the others keep their rest pose.
    for (std::size_t i = blockBones; i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    if (blockBones == 0) return;
    const FramePlan plan = planFrame(frame);
    const SampleJob job = {&skeleton, clip, plan, rowsOf(*clip, plan), frame, blockBones, pose.data()};
#if KX_ANIM_AVX_DISPATCH
    if (form == GroupForm::avx2) return avx2::sampleGroups(job);
#endif
    static_cast<void>(form);
    four::sampleGroups(job);
}

void blendCompiledPosesIn(GroupForm form, const Skeleton& skeleton, const CompiledClip* clipA, float frameA,
                          const CompiledClip* clipB, float frameB, float weightB, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    BlendJob job = {&skeleton, {fits(skeleton, clipA) ? clipA : nullptr, fits(skeleton, clipB) ? clipB : nullptr},
                    {planFrame(frameA), planFrame(frameB)}, {{nullptr, nullptr}, {nullptr, nullptr}}, {frameA, frameB},
                    {1.0f - weightB, weightB}, 0, pose.data()};
    std::size_t blocks = 0;
    for (int k = 0; k < 2; ++k) {
        if (job.clips[k] == nullptr) continue;
        job.rows[k] = rowsOf(*job.clips[k], job.plans[k]);
        blocks = std::max(blocks, job.clips[k]->blocks.size());
    }
    job.bones = std::min(bones, 4 * blocks);
    // The blocks' bones are written whole by the groups; the others keep their rest pose.
    for (std::size_t i = job.bones; i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    if (job.bones == 0) return;
#if KX_ANIM_AVX_DISPATCH
    if (form == GroupForm::avx2) return avx2::blendGroups(job);
#endif
    static_cast<void>(form);
    four::blendGroups(job);
}

GroupForm startupForm() {
#if KX_ANIM_AVX_DISPATCH
    if (trig::avx2Available) return GroupForm::avx2;
#endif
    return GroupForm::fourLanes;
}

}  // namespace detail

void sampleCompiledPose(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose) {
    sampleCompiledPoseIn(startupForm(), skeleton, clip, frame, pose);
}

void blendCompiledPoses(const Skeleton& skeleton, const CompiledClip* clipA, float frameA, const CompiledClip* clipB,
                        float frameB, float weightB, Pose& pose) {
    blendCompiledPosesIn(startupForm(), skeleton, clipA, frameA, clipB, frameB, weightB, pose);
}

}  // namespace kxport::anim
