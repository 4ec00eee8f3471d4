// Compiled clips against the plain clips they come from (the same bits), and
// the library's sampler against the straightforward one of bench/anim_plain.h
// (the same keys, frames and branches; rotations within a few ulp, since the
// library has its own sine, cosine and arc cosine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "anim_builders.h"
#include "anim_plain.h"
#include "compiled_groups.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"

namespace {

using namespace kxport::anim;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames a game feeds the sampler, and the ones it should survive.
float randomFrame(std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float base = std::floor(-8.0f + 50.0f * unit(rng));
    switch (rng() % 10) {
        case 0: return base;                          // whole
        case 1: return base + 0.00005f;               // within the near-whole band
        case 2: return base + 0.99995f;
        case 3: return base + 0.0001f;                // on the band's edge: interpolated
        case 4: {
            const float odd[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 16777216.5f, -0.0f, 30000.25f};
            return odd[rng() % 8];
        }
        default: return base + unit(rng);
    }
}

Skeleton randomSkeleton(std::mt19937& rng, std::size_t bones) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    Skeleton skeleton = kxtest::skeletonOf(bones);
    for (Bone& bone : skeleton.bones) {
        for (float& v : bone.rest.translation) v = value(rng);
        bone.rest.scale[0] = value(rng);
    }
    return skeleton;
}

bool sameBits(const Pose& a, const Pose& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BonePose)) == 0);
}

std::string firstDifference(const Pose& a, const Pose& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(BonePose)) == 0) continue;
        std::string text = "bone " + std::to_string(i) + ":";
        const float* x = a[i].rotation.data();
        const float* y = b[i].rotation.data();
        for (int k = 0; k < 15; ++k) text += " " + std::to_string(x[k]) + "/" + std::to_string(y[k]);
        return text;
    }
    return "none";
}

// Compiled clips of up to `maxTracks` tracks sampled and blended through
// `sample` and `blend` (the compiled clips' functions, or one form of them),
// against the plain clips, byte for byte.
template <typename Sample, typename Blend>
void expectCompiledLanesMatchSourceClips(unsigned seed, std::size_t maxTracks, int rounds, Sample sample, Blend blend) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        const std::size_t tracksA = 1 + rng() % maxTracks;
        const std::size_t tracksB = 1 + rng() % maxTracks;
        const float odd = round % 3 == 0 ? 0.0f : 0.4f;
        AnimationClip a = kxtest::randomClip(rng, tracksA, odd);
        AnimationClip b = kxtest::randomClip(rng, tracksB, odd);
        // Bone counts below, at and above the track counts, so that tails and
        // short clips both occur.
        const std::size_t bones = rng() % 2 ? tracksA - rng() % tracksA : tracksA + rng() % 5;
        if (rng() % 4 == 0 && a.tracks.size() > bones) a.tracks.back().channels.clear();
        const Skeleton skeleton = randomSkeleton(rng, bones);
        CompiledClip ca, cb;
        compileClip(a, ca);
        compileClip(b, cb);

        for (int probe = 0; probe < 8; ++probe) {
            const float fa = randomFrame(rng), fb = randomFrame(rng);
            const float weights[] = {0.0f, 1.0f, 0.35f, 1.5f, -0.25f, 0.5f};
            const float w = weights[rng() % 6];
            Pose expected, actual;
            samplePose(skeleton, &a, fa, expected);
            sample(skeleton, &ca, fa, actual);
            ASSERT_TRUE(sameBits(actual, expected)) << "sample, round " << round << " frame " << fa << ": " << firstDifference(actual, expected);

            const bool absentA = rng() % 8 == 0, absentB = rng() % 8 == 0;
            blendPoses(skeleton, absentA ? nullptr : &a, fa, absentB ? nullptr : &b, fb, w, expected);
            blend(skeleton, absentA ? nullptr : &ca, fa, absentB ? nullptr : &cb, fb, w, actual);
            ASSERT_TRUE(sameBits(actual, expected)) << "blend, round " << round << " frames " << fa << ", " << fb << " w " << w
                                                    << ": " << firstDifference(actual, expected);
        }
    }
}

TEST(CompiledClip, SamplesAndBlendsBitForBitLikeThePlainClip) {
    expectCompiledLanesMatchSourceClips(20240611, 23, 300, sampleCompiledPose, blendCompiledPoses);
}

// The sampler's two forms, eight AVX2 lanes and four lanes, each against the
// plain clips: whichever the processor gets, the bits are the same.
TEST(CompiledClip, EveryFormGivesTheBitsOfThePlainClip) {
    using detail::GroupForm;
    std::vector<GroupForm> forms = {GroupForm::fourLanes};
#if KX_ANIM_AVX_DISPATCH
    if (detail::trig::avx2Available) forms.push_back(GroupForm::avx2);
#endif
    for (const GroupForm form : forms) {
        SCOPED_TRACE(form == GroupForm::avx2 ? "avx2" : "four lanes");
        const auto sample = [form](const Skeleton& s, const CompiledClip* c, float f, Pose& p) {
            detail::sampleCompiledPoseIn(form, s, c, f, p);
        };
        const auto blend = [form](const Skeleton& s, const CompiledClip* a, float fa, const CompiledClip* b, float fb, float w,
                                  Pose& p) { detail::blendCompiledPosesIn(form, s, a, fa, b, fb, w, p); };
        expectCompiledLanesMatchSourceClips(7321, 23, 200, sample, blend);
        expectCompiledLanesMatchSourceClips(9012, 71, 40, sample, blend);  // several groups
    }
}

// Values near the float limit: between whole frames the interpolation
// overflows, which the plain sampler treats as no value.
TEST(CompiledClip, InterpolationThatOverflowsGivesNoValueAsOnThePlainClip) {
    AnimationClip clip = kxtest::clipWith(2, 0, {kxtest::makeChannel(ChannelKind::Translation, 3, {{0.0f, {3e38f, 1, 1}}, {1.0f, {-3e38f, 1, 1}}}),
                                                 kxtest::makeChannel(ChannelKind::RotationXYZ, 3, {{0.0f, {0, 0, 0.1f}}, {1.0f, {0, 0, 0.3f}}})});
    clip.tracks[1].channels.push_back(kxtest::makeChannel(ChannelKind::Scale, 3, {{0.0f, {-3e38f, 2, 2}}, {1.0f, {3e38f, 2, 2}}}));
    CompiledClip compiled;
    compileClip(clip, compiled);
    EXPECT_FALSE(compiled.boundedValues);
    const Skeleton skeleton = kxtest::skeletonOf(2);
    for (const float frame : {0.0f, 0.5f, 0.25f, 1.0f}) {
        Pose expected, actual;
        samplePose(skeleton, &clip, frame, expected);
        sampleCompiledPose(skeleton, &compiled, frame, actual);
        EXPECT_TRUE(sameBits(actual, expected)) << frame << ": " << firstDifference(actual, expected);
        blendPoses(skeleton, &clip, frame, &clip, 1.0f - frame, 0.25f, expected);
        blendCompiledPoses(skeleton, &compiled, frame, &compiled, 1.0f - frame, 0.25f, actual);
        EXPECT_TRUE(sameBits(actual, expected)) << frame << ": " << firstDifference(actual, expected);
    }
}

TEST(CompiledClip, OwnsItsDataAndFollowsTheFitRules) {
    const Skeleton twelve = kxtest::skeletonOf(12);
    AnimationClip clip = kxtest::clipWith(13, 3, {kxtest::constantChannel(ChannelKind::RotationXYZ, {0, 0, 0.5f})});
    CompiledClip compiled;
    compileClip(clip, compiled);
    clip.tracks[12].channels = clip.tracks[3].channels;  // the source changes after compiling: no effect
    Pose pose;
    sampleCompiledPose(twelve, &compiled, 5.0f, pose);
    EXPECT_NEAR(std::fabs(std::atan2(pose[3].rotation[1], pose[3].rotation[0]) / kTwoPi), 0.5f, 1e-6f);

    // A filled tail, an absent clip and a clip without tracks leave the rest pose.
    CompiledClip tailed, empty;
    compileClip(clip, tailed);
    compileClip(AnimationClip{}, empty);
    const CompiledClip* const unusable[] = {&tailed, nullptr, &empty};
    for (const CompiledClip* c : unusable) {
        sampleCompiledPose(twelve, c, 5.0f, pose);
        for (const BonePose& bone : pose) EXPECT_EQ(bone.rotation, twelve.bones[0].rest.rotation);
        blendCompiledPoses(twelve, c, 5.0f, c, 2.0f, 0.5f, pose);
        for (const BonePose& bone : pose) EXPECT_EQ(bone.rotation, twelve.bones[0].rest.rotation);
    }
}

// Per value, the distance in units of the float spacing at 1 (2^-23): pose
// values are rotations' unit-scale entries, translations and scales.
float distanceAtUnitScale(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0f : kInf;
    return std::fabs(a - b) / 0x1p-23f;
}

TEST(PlainReference, SameValuesWithinAFewUlpAndSameBranches) {
    std::mt19937 rng(777);
    float worstSample = 0.0f, worstBlend = 0.0f;
    for (int round = 0; round < 200; ++round) {
        const std::size_t tracks = 1 + rng() % 20;
        const AnimationClip a = kxtest::randomClip(rng, tracks, round % 2 ? 0.3f : 0.0f);
        const AnimationClip b = kxtest::randomClip(rng, tracks, 0.0f);
        const Skeleton skeleton = randomSkeleton(rng, tracks);
        for (int probe = 0; probe < 6; ++probe) {
            const float fa = randomFrame(rng), fb = randomFrame(rng);
            const float w = std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
            Pose ours, plain;
            samplePose(skeleton, &a, fa, ours);
            kxplain::samplePose(skeleton, &a, fa, plain);
            blendPoses(skeleton, &a, fa, &b, fb, w, ours);
            Pose ourBlend = ours, plainBlend;
            kxplain::blendPoses(skeleton, &a, fa, &b, fb, w, plainBlend);
            samplePose(skeleton, &a, fa, ours);
            for (std::size_t i = 0; i < ours.size(); ++i) {
                // Curves are untouched: translation and scale are the same bits.
                EXPECT_EQ(std::memcmp(&ours[i].translation, &plain[i].translation, 24), 0) << "bone " << i;
                EXPECT_EQ(std::memcmp(&ourBlend[i].translation, &plainBlend[i].translation, 24), 0) << "bone " << i;
                for (std::size_t k = 0; k < 9; ++k) {
                    worstSample = std::max(worstSample, distanceAtUnitScale(ours[i].rotation[k], plain[i].rotation[k]));
                    worstBlend = std::max(worstBlend, distanceAtUnitScale(ourBlend[i].rotation[k], plainBlend[i].rotation[k]));
                }
            }
        }
    }
    // A different key, frame or branch would move a rotation entry by far more.
    EXPECT_LE(worstSample, 4.0f);
    EXPECT_LE(worstBlend, 8.0f);
    std::printf("rotation entries: sample within %.2f, blend within %.2f ulp of 1\n", worstSample, worstBlend);
}

}  // namespace
