// The per-frame operations of the sampler allocate nothing once the output
// pose has its size; sampling compiled clips and the player's pose neither.
#include <gtest/gtest.h>

#include "kxport/anim/clip_player.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"
#include "anim_builders.h"
#include "counting_allocator.h"

namespace {

using namespace kxport::anim;

// Skeleton, clips, pose and player are all built before the first count, so the difference covers
// the loop alone.
TEST(AnimAllocation, PerFrameOperationsAllocateNothing) {
    const Skeleton skeleton = kxtest::skeletonOf(4);
    AnimationClip a = kxtest::clipWith(4, 1, {kxtest::constantChannel(ChannelKind::Translation, {1, 2, 3}),
                                              kxtest::constantChannel(ChannelKind::RotationZYX, {0.1f, 0.2f, 0.3f}),
                                              kxtest::constantChannel(ChannelKind::Scale, {2, 2, 2})});
    // Gives a second track the same three channels, so that the sampler has more than one track
    // with channels to go through.
    a.tracks[2].channels = a.tracks[1].channels;
    const AnimationClip b = kxtest::clipWith(3, 2, {kxtest::constantChannel(ChannelKind::RotationXYZ, {0.4f, 0, 0})});
    const std::vector<AnimationClip> clips = {a, b};
    Pose pose(skeleton.bones.size());
    ClipPlayer player;
    float time = 0.0f;
    float out[4];

    const std::size_t before = kxtest::allocationCount();
    for (int i = 0; i < 40; ++i) {
        // Quarter steps from 0 to 9.75, so whole frames and those between them are both sampled.
        const float frame = 0.25f * static_cast<float>(i);
        a.tracks[1].channels[0].evaluate(frame, out);
        a.tracks[1].channels[1].sample(frame, out);
        samplePose(skeleton, &a, frame, pose);
        blendPoses(skeleton, &a, frame, &b, frame + 1.0f, 0.3f, pose);
        // The requested clip changes every ten passes (0, 1, 0, 1), so switches between clips fall
        // inside the counted part.
        player.advance(i / 10 % 2, time, 0.25f, clips);
        (void)player.blendSource(clips);
    }
    EXPECT_EQ(kxtest::allocationCount() - before, 0u);
}

// Compiling is done before the first count and may allocate; sampling and blending the result may
// not.
TEST(AnimAllocation, SamplingCompiledClipsAllocatesNothing) {
    std::mt19937 rng(3);
    const Skeleton skeleton = kxtest::skeletonOf(21);
    // Odd tracks too, so that bones sampled from their keys are covered.
    const AnimationClip a = kxtest::randomClip(rng, 21, 0.5f);
    const AnimationClip b = kxtest::randomClip(rng, 17, 0.0f);
    CompiledClip ca, cb;
    compileClip(a, ca);
    compileClip(b, cb);
    Pose pose(skeleton.bones.size());

    const std::size_t before = kxtest::allocationCount();
    for (int i = 0; i < 80; ++i) {
        // Runs from -3 to about 26.2, so frames before zero are sampled as well.
        const float frame = -3.0f + 0.37f * static_cast<float>(i);
        sampleCompiledPose(skeleton, &ca, frame, pose);
        blendCompiledPoses(skeleton, &ca, frame, &cb, 2.0f * frame, 0.4f, pose);
        // A null first clip makes the blend work with a single clip, a case the call above does
        // not reach.
        blendCompiledPoses(skeleton, nullptr, frame, &cb, frame, 0.6f, pose);
    }
    EXPECT_EQ(kxtest::allocationCount() - before, 0u);
}

// Drives one player from the clips and another from their compiled forms, each with its own time,
// through the same requests and steps.
TEST(AnimAllocation, ThePlayersPoseAllocatesNothing) {
    std::mt19937 rng(5);
    const Skeleton skeleton = kxtest::skeletonOf(13);
    const std::vector<AnimationClip> clips = {kxtest::randomClip(rng, 13, 0.5f), kxtest::randomClip(rng, 11, 0.0f)};
    std::vector<CompiledClip> compiled(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) compileClip(clips[i], compiled[i]);
    Pose pose(skeleton.bones.size());
    ClipPlayer player, compiledPlayer;
    float time = 0.0f, compiledTime = 0.0f;

    const std::size_t before = kxtest::allocationCount();
    for (int i = 0; i < 60; ++i) {
        // Changes every 7 passes, which is 1.75 units of time, so poses are taken shortly after a
        // switch again and again.
        const std::int32_t request = i / 7 % 2;
        time += 0.25f;
        compiledTime += 0.25f;
        player.advance(request, time, 0.25f, clips);
        player.pose(skeleton, clips, pose);
        compiledPlayer.advance(request, compiledTime, 0.25f, compiled);
        compiledPlayer.pose(skeleton, compiled, pose);
    }
    EXPECT_EQ(kxtest::allocationCount() - before, 0u);
}

}  // namespace
