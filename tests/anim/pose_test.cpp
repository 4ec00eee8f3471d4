/*
 * Checks the sampling of one clip and the blending of two, first on small cases with known
 * results, then on random clips through properties that must hold for them. Clips are built from
 * constant or two-key channels, put on a small skeleton and run through samplePose or blendPoses,
 * which write into the pose passed last. A rotation is nine floats, column after column, and
 * rotation channels count in turns, so 0.25 is a quarter turn. In a blend the weight is the second
 * clip's share, and the first clip gets the rest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kxport/anim/pose.h"
#include "anim_builders.h"
#include "tolerances.h"

namespace {

using namespace kxport::anim;
using kxtest::clipWith;
using kxtest::constantChannel;
using kxtest::kFloatTolerance;
using kxtest::skeletonOf;

// Reads the angle from the first column, the image of the x axis, so it is meaningful only for
// turns about z. The result lies between -0.5 and 0.5; 0.9 of a turn reads as -0.1.
float angleTurns(const BonePose& pose) { return std::atan2(pose.rotation[1], pose.rotation[0]) / kTwoPi; }

void expectRestPose(const Skeleton& skeleton, const Pose& pose) {
    // A size mismatch leaves this helper here, before the loop can index past the shorter list;
    // the calling test carries on.
    ASSERT_EQ(pose.size(), skeleton.bones.size());
    for (std::size_t i = 0; i < pose.size(); ++i) {
        EXPECT_EQ(pose[i].rotation, skeleton.bones[i].rest.rotation) << "bone " << i;
        EXPECT_EQ(pose[i].translation, skeleton.bones[i].rest.translation) << "bone " << i;
        EXPECT_EQ(pose[i].scale, skeleton.bones[i].rest.scale) << "bone " << i;
    }
}

void expectPosesNear(const Pose& actual, const Pose& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(actual[i].rotation[k], expected[i].rotation[k], kFloatTolerance) << i;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(actual[i].translation[k], expected[i].translation[k], kFloatTolerance) << i;
            EXPECT_NEAR(actual[i].scale[k], expected[i].scale[k], kFloatTolerance) << i;
        }
    }
}

// One track with no scale channel, which lets the blend tests see what becomes of a property that
// neither clip animates.
AnimationClip turnedClip(float translationX, float turnsZ) {
    return clipWith(1, 0, {constantChannel(ChannelKind::Translation, {translationX, 0, 0}), constantChannel(ChannelKind::RotationXYZ, {0, 0, turnsZ})});
}

// An empty tail means more tracks than bones with no channel in the surplus. With 12 bones, track
// 12 of 13 is the tail: empty, the clip fits; with a channel, it doesn't. Fewer tracks than bones
// is fine, but a clip without tracks or a skeleton without bones never fits.
TEST(ClipFit, EmptyTailRules) {
    const Skeleton twelve = skeletonOf(12);
    const struct {
        const char* name;
        std::size_t bones;
        std::size_t tracks;
        bool tailChannel;
        bool emptyTail;
        bool fits;
    } rows[] = {
        {"13 tracks, empty tail", 12, 13, false, true, true},
        {"13 tracks, channel in the tail", 12, 13, true, false, false},
        {"12 tracks", 12, 12, false, false, true},
        {"3 tracks", 12, 3, false, false, true},
        {"no tracks", 12, 0, false, false, false},
        {"no bones", 0, 2, false, false, false},
    };
    for (const auto& row : rows) {
        const Skeleton skeleton = skeletonOf(row.bones);
        AnimationClip clip;
        clip.tracks.resize(row.tracks);
        // The last track is the surplus one only when tracks outnumber bones, as in the row with
        // 13 tracks that sets this flag.
        if (row.tailChannel) clip.tracks.back().channels.push_back(constantChannel(ChannelKind::Translation, {1, 1, 1}));
        EXPECT_EQ(hasEmptyTail(skeleton, clip), row.emptyTail) << row.name;
        EXPECT_EQ(fitsSkeleton(skeleton, &clip), row.fits) << row.name;
    }
    EXPECT_FALSE(fitsSkeleton(twelve, nullptr));
}

TEST(SamplePose, AbsentOrNonFittingClipGivesTheRestPose) {
    Skeleton skeleton = skeletonOf(3);
    skeleton.bones[1].rest.translation = {4, 5, 6};
    AnimationClip tailed = clipWith(4, 0, {constantChannel(ChannelKind::Translation, {1, 2, 3})});
    // Track 3 lies beyond the three bones, so this one channel rules out the whole clip, including
    // the translation on track 0 that would fit.
    tailed.tracks[3].channels.push_back(constantChannel(ChannelKind::Scale, {2, 2, 2}));
    Pose pose(7);  // resized down to the bone count
    samplePose(skeleton, nullptr, 0.0f, pose);
    expectRestPose(skeleton, pose);
    samplePose(skeleton, &tailed, 5.0f, pose);
    expectRestPose(skeleton, pose);
}

TEST(SamplePose, ChannelsReplaceTheRestPose) {
    const Skeleton skeleton = skeletonOf(2);
    AnimationClip clip = clipWith(1, 0, {constantChannel(ChannelKind::Translation, {1, 2, 3}), constantChannel(ChannelKind::Scale, {2, 3, 4}),
                                         constantChannel(ChannelKind::RotationXYZ, {0, 0, 0.25f}),
                                         constantChannel(ChannelKind::Translation, {7, 8, 9})});
    // Channels that are not 3-component vectors and unknown kinds are skipped.
    clip.tracks[0].channels.push_back(kxtest::makeChannel(ChannelKind::Translation, 2, {{0.0f, {50, 50}}}));
    // With three components this channel can only be skipped for its kind, just as the one before
    // it can only be skipped for its two components.
    clip.tracks[0].channels.push_back(constantChannel(static_cast<ChannelKind>(42), {60, 60, 60}));
    Pose pose;
    samplePose(skeleton, &clip, 5.0f, pose);
    ASSERT_EQ(pose.size(), 2u);
    // Four channels could have set this: {1, 2, 3}, then {7, 8, 9}, then the two skipped ones.
    // Neither 50 nor 60 may show up.
    EXPECT_EQ(pose[0].translation, (std::array<float, 3>{7, 8, 9}));  // the later channel wins
    EXPECT_EQ(pose[0].scale, (std::array<float, 3>{2, 3, 4}));
    EXPECT_NEAR(angleTurns(pose[0]), 0.25f, kFloatTolerance);
    // The clip has one track for two bones. Bone 1 is wrapped in a pose of its own so that the
    // helper can compare it with a default one-bone skeleton.
    expectRestPose(skeletonOf(1), Pose{pose[1]});  // bone 1 has no track
}

TEST(SamplePose, MovedTrackAtFrameFive) {
    // Thirteen tracks on twelve bones: the clip is usable only because track 12 stays empty.
    AnimationClip clip = clipWith(13, 0, {constantChannel(ChannelKind::RotationXYZ, {0, 0, 0.5f})});
    clip.tracks[3].channels = clip.tracks[0].channels;
    clip.tracks[0].channels.clear();
    Pose pose;
    samplePose(skeletonOf(12), &clip, 5.0f, pose);
    // Half a turn may read as 0.5 or -0.5, depending on the sign of a sine that is almost zero,
    // hence the absolute value.
    EXPECT_NEAR(std::fabs(angleTurns(pose[3])), 0.5f, kFloatTolerance);
    EXPECT_NEAR(angleTurns(pose[0]), 0.0f, kFloatTolerance);
}

TEST(BlendPoses, WeightedSumAndEighthTurn) {
    const AnimationClip a = turnedClip(2.0f, 0.0f);
    const AnimationClip b = turnedClip(6.0f, 0.25f);
    Pose pose;
    blendPoses(skeletonOf(1), &a, 0.0f, &b, 0.0f, 0.5f, pose);
    // 0.5 * 2 + 0.5 * 6 = 4 for the translation, and halfway from 0 to 0.25 of a turn is 0.125.
    EXPECT_NEAR(pose[0].translation[0], 4.0f, kFloatTolerance);
    EXPECT_NEAR(angleTurns(pose[0]), 0.125f, kFloatTolerance);
    EXPECT_EQ(pose[0].scale[0], 1.0f);
}

TEST(BlendPoses, TakesTheShortWayRound) {
    const AnimationClip a = turnedClip(0.0f, 0.1f);
    const AnimationClip b = turnedClip(0.0f, 0.9f);
    Pose pose;
    blendPoses(skeletonOf(1), &a, 0.0f, &b, 0.0f, 0.5f, pose);
    // From 0.1 back through 0 to 0.9 is 0.2 of a turn, with its middle at 0. The long way would
    // end at half a turn, where rotation[0] is -1 instead of 1.
    EXPECT_NEAR(angleTurns(pose[0]), 0.0f, kFloatTolerance);
    EXPECT_NEAR(pose[0].rotation[0], 1.0f, kFloatTolerance);
}

TEST(BlendPoses, MissingPropertiesCountAsIdentities) {
    const Skeleton one = skeletonOf(1);
    const AnimationClip bare = clipWith(1, 0, {});
    const AnimationClip moved = clipWith(1, 0, {constantChannel(ChannelKind::Translation, {6, 0, 0})});
    const AnimationClip unitScale = clipWith(1, 0, {constantChannel(ChannelKind::Scale, {1, 1, 1})});
    const AnimationClip turned = turnedClip(0.0f, 0.25f);
    const AnimationClip turnedOnly = clipWith(1, 0, {constantChannel(ChannelKind::RotationXYZ, {0, 0, 0.25f})});
    Pose pose;

    // A covers the bone without translation: its weight pulls to zero, not to rest.
    blendPoses(one, &bare, 0.0f, &moved, 0.0f, 0.0f, pose);
    EXPECT_EQ(pose[0].translation, (std::array<float, 3>{0, 0, 0}));

    // A absent: B's scale times B's weight alone.
    blendPoses(one, nullptr, 0.0f, &unitScale, 0.0f, 0.5f, pose);
    EXPECT_EQ(pose[0].scale, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));

    // A covering without scale counts as unit scale.
    blendPoses(one, &bare, 0.0f, &unitScale, 0.0f, 0.25f, pose);
    EXPECT_EQ(pose[0].scale, (std::array<float, 3>{1, 1, 1}));

    // A without rotation: B's quarter turn slerped from the identity by w.
    blendPoses(one, &bare, 0.0f, &turnedOnly, 0.0f, 0.5f, pose);
    EXPECT_NEAR(angleTurns(pose[0]), 0.125f, kFloatTolerance);

    // A with rotation, B covering without: A's rotation in full.
    blendPoses(one, &turned, 0.0f, &bare, 0.0f, 0.5f, pose);
    EXPECT_NEAR(angleTurns(pose[0]), 0.25f, kFloatTolerance);

    // Nothing animated: rest pose.
    blendPoses(one, &bare, 0.0f, &bare, 0.0f, 0.5f, pose);
    expectRestPose(one, pose);

    // No bones: an empty pose.
    blendPoses(skeletonOf(0), &turned, 0.0f, &turned, 0.0f, 0.5f, pose);
    EXPECT_TRUE(pose.empty());
}

TEST(BlendPoses, IdenticalRotationsStayPut) {
    const AnimationClip a = turnedClip(0.0f, 0.3f);
    // The angle between equal rotations is zero, and so is the sine that a textbook slerp divides
    // by; the result must still be the common angle, even for a weight of 1.5, outside the usual
    // range.
    for (float w : {0.0f, 0.2f, 0.5f, 1.0f, 1.5f}) {
        Pose pose;
        blendPoses(skeletonOf(1), &a, 0.0f, &a, 0.0f, w, pose);
        EXPECT_NEAR(angleTurns(pose[0]), 0.3f, kFloatTolerance) << "w=" << w;
    }
}

// Clips covering every bone with all three properties, varying over frames.
AnimationClip randomFullClip(std::mt19937& rng, std::size_t bones, ChannelKind rotationKind) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    AnimationClip clip;
    clip.length = 10.0f;
    clip.tracks.resize(bones);
    for (BoneTrack& track : clip.tracks) {
        for (const ChannelKind kind : {ChannelKind::Translation, rotationKind, ChannelKind::Scale}) {
            // Two keys with different values make frames between 0 and 10 interpolate. The values
            // are drawn inside braces, which evaluate left to right, so the draws keep a fixed
            // order.
            track.channels.push_back(kxtest::makeChannel(kind, 3,
                {{0.0f, {value(rng), value(rng), value(rng)}}, {10.0f, {value(rng), value(rng), value(rng)}}}));
        }
    }
    return clip;
}

// At either end of the weight range the other clip must leave no trace. The two frames differ, so
// a blend that mixed up clips or frames would not match the sampled pose.
TEST(BlendPoses, WeightZeroOrOneEqualsSamplingThatClip) {
    std::mt19937 rng(1234);
    const Skeleton skeleton = skeletonOf(8);
    // The generator runs on from kind to kind, so each rotation kind is tried on different clips.
    for (const ChannelKind kind : kRotationKinds) {
        const AnimationClip a = randomFullClip(rng, 8, kind);
        const AnimationClip b = randomFullClip(rng, 8, kind);
        Pose blended, sampled;
        blendPoses(skeleton, &a, 2.25f, &b, 7.5f, 0.0f, blended);
        samplePose(skeleton, &a, 2.25f, sampled);
        expectPosesNear(blended, sampled);
        blendPoses(skeleton, &a, 2.25f, &b, 7.5f, 1.0f, blended);
        samplePose(skeleton, &b, 7.5f, sampled);
        expectPosesNear(blended, sampled);
    }
}

TEST(BlendPoses, EveryRotationIsOrthonormal) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    std::uniform_real_distribution<float> frame(0.0f, 10.0f);
    const Skeleton skeleton = skeletonOf(6);
    for (int round = 0; round < 50; ++round) {
        // Cycles through the first six kinds; 50 rounds give each of them at least eight turns.
        const ChannelKind kind = kRotationKinds[static_cast<std::size_t>(round % 6)];
        const AnimationClip a = randomFullClip(rng, 6, kind);
        const AnimationClip b = randomFullClip(rng, 6, kind);
        Pose pose;
        blendPoses(skeleton, &a, frame(rng), &b, frame(rng), weight(rng), pose);
        for (const BonePose& bone : pose) {
            const auto& m = bone.rotation;
            // Takes the dot product of each pair of columns: 1 for a column with itself, so it has
            // unit length, and 0 for two different ones, so they are at right angles. Blending
            // matrix entries directly would generally break this, for instance by shortening the
            // columns between two different turns.
            for (int c1 = 0; c1 < 3; ++c1) {
                for (int c2 = 0; c2 < 3; ++c2) {
                    float dot = 0.0f;
                    for (int r = 0; r < 3; ++r) dot += m[3 * c1 + r] * m[3 * c2 + r];
                    EXPECT_NEAR(dot, c1 == c2 ? 1.0f : 0.0f, 1e-5f) << "columns " << c1 << "," << c2;
                }
            }
        }
    }
}

}  // namespace
