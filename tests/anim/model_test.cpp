/*
 * Checks the plain data that skeletons and clips are made of: bones from the builder have no
 * parent and an identity rest pose, and copying a clip copies its tracks and keys as well.
 */
#include <gtest/gtest.h>

#include "kxport/anim/model.h"
#include "anim_builders.h"

namespace {

using namespace kxport::anim;

TEST(Model, DefaultBoneHasAnIdentityRestPose) {
    const Skeleton skeleton = kxtest::skeletonOf(12);
    for (const Bone& bone : skeleton.bones) {
        EXPECT_EQ(bone.parent, -1);
        EXPECT_EQ(bone.rest.rotation, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_EQ(bone.rest.translation, (std::array<float, 3>{0, 0, 0}));
        EXPECT_EQ(bone.rest.scale, (std::array<float, 3>{1, 1, 1}));
    }
}

TEST(Model, CopiedClipIsIndependent) {
    AnimationClip source = kxtest::clipWith(4, 0, {kxtest::constantChannel(ChannelKind::Translation, {1, 2, 3})});
    source.name = "walk";
    source.extra1 = 7;
    AnimationClip copy = source;
    copy.tracks[3].channels = copy.tracks[0].channels;
    // The copy has already filled its track 3 by now; neither that nor this 99 may reach the
    // source, whose track 3 stays empty and whose first value stays 1.
    copy.tracks[0].channels[0].keys[0].data[0] = 99.0f;

    EXPECT_EQ(copy.name, "walk");
    EXPECT_EQ(copy.extra1, 7u);
    EXPECT_TRUE(source.tracks[3].channels.empty());
    EXPECT_EQ(source.tracks[0].channels[0].keys[0].data[0], 1.0f);
}

}  // namespace
