#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "anim_builders.h"
#include "kxport/anim/clip_player.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"
#include "tolerances.h"

namespace {

using namespace kxport::anim;
using kxtest::kFloatTolerance;

std::vector<AnimationClip> twoClips(float length = 10.0f) {
    std::vector<AnimationClip> clips(2);
    for (AnimationClip& clip : clips) clip.length = length;
    return clips;
}

// One call of a scripted sequence and what must hold after it.
struct Step {
    std::int32_t request;
    float timeIn;       // caller's time before the call; NAN = keep
    float step;
    bool result;
    float timeOut;      // caller's time after the call
    bool hasSource;     // blendSource after the call
    float weight;       // blendWeight after the call
    float progress;     // changeProgress after the call
};

TEST(ClipPlayer, TransitionsOfAScriptedSequence) {
    const std::vector<AnimationClip> clips = twoClips();
    const float keep = std::nanf("");
    const Step steps[] = {
        {0, 3.0f, 1.0f, false, 3.0f, false, 1.0f, 0.0f},   // first request: idle, no blend
        {0, 4.0f, 1.0f, false, 4.0f, false, 1.0f, 0.0f},   // same clip while idle
        {1, 0.0f, 1.0f, true, 0.0f, true, 0.5f, 0.0f},     // change: clip 0 weighs in
        {1, keep, 1.0f, true, 0.0f, false, 1.0f, 1.0f},    // second frame, new clip held at 0
        {1, keep, 1.0f, false, 0.0f, false, 1.0f, 2.0f},   // change ran out
        {5, 6.0f, 1.0f, false, 6.0f, false, 1.0f, 0.0f},   // invalid index: idle, time kept
        {-1, 7.0f, 1.0f, false, 7.0f, false, 1.0f, 0.0f},  // -1 likewise
    };
    ClipPlayer player;
    float time = 0.0f;
    int row = 0;
    for (const Step& s : steps) {
        if (!std::isnan(s.timeIn)) time = s.timeIn;
        EXPECT_EQ(player.advance(s.request, time, s.step, clips), s.result) << "row " << row;
        EXPECT_EQ(time, s.timeOut) << "row " << row;
        EXPECT_EQ(player.blendSource(clips) != nullptr, s.hasSource) << "row " << row;
        EXPECT_NEAR(player.blendWeight(), s.weight, kFloatTolerance) << "row " << row;
        EXPECT_NEAR(player.changeProgress(), s.progress, kFloatTolerance) << "row " << row;
        EXPECT_EQ(player.clip, s.request) << "row " << row;
        ++row;
    }
}

TEST(ClipPlayer, ChangeRecordsTheTimeOfThePreviousCallAndPointsIntoTheList) {
    const std::vector<AnimationClip> clips = twoClips();
    ClipPlayer player;
    float time = 3.0f;
    player.advance(0, time, 1.0f, clips);
    time = 4.0f;
    player.advance(0, time, 1.0f, clips);
    time = 0.0f;
    ASSERT_TRUE(player.advance(1, time, 1.0f, clips));
    EXPECT_EQ(player.blendSource(clips), &clips[0]);
    EXPECT_EQ(player.fromTime, 4.0f);
    EXPECT_EQ(player.fromClip, 0);
}

TEST(ClipPlayer, QuarterFrameChange) {
    const std::vector<AnimationClip> clips = twoClips();
    ClipPlayer player;
    float time = 0.0f;
    player.advance(0, time, 0.25f, clips);
    player.advance(1, time, 0.25f, clips);
    int sources = 0;
    int running = 0;
    for (int i = 0; i < 12; ++i) {
        const float before = player.changeTime;
        const bool source = player.blendSource(clips) != nullptr;
        EXPECT_EQ(source, before < 1.0f) << "call " << i;
        sources += source ? 1 : 0;
        const bool result = player.advance(1, time, 0.25f, clips);
        EXPECT_EQ(result, i < 7) << "call " << i;
        running += result ? 1 : 0;
    }
    EXPECT_EQ(sources, 4);
    EXPECT_EQ(running, 7);
    EXPECT_EQ(player.fromClip, -1);
}

TEST(ClipPlayer, TimeOfTheClipLeftLoopsAtItsLength) {
    const struct {
        float length;
        float fromTime;
        float expected;
    } rows[] = {{10.0f, 9.5f, 0.5f}, {10.0f, 8.0f, 9.0f}, {0.0f, 9.5f, 10.5f}, {4.0f, 11.0f, 0.0f}};
    for (const auto& row : rows) {
        const std::vector<AnimationClip> clips = twoClips(row.length);
        ClipPlayer player;
        float time = row.fromTime;
        player.advance(0, time, 1.0f, clips);
        player.advance(0, time, 1.0f, clips);  // records the time the change starts from
        time = 0.0f;
        player.advance(1, time, 1.0f, clips);
        ASSERT_EQ(player.fromTime, row.fromTime);
        player.advance(1, time, 1.0f, clips);
        EXPECT_NEAR(player.fromTime, row.expected, kFloatTolerance) << "length " << row.length << " from " << row.fromTime;
    }
}

TEST(ClipPlayer, ChangeDuringAChangeStartsAfresh) {
    std::vector<AnimationClip> clips = twoClips();
    clips.emplace_back();
    ClipPlayer player;
    float time = 0.0f;
    player.advance(0, time, 1.0f, clips);
    player.advance(1, time, 1.0f, clips);
    ASSERT_TRUE(player.advance(2, time, 1.0f, clips));
    EXPECT_EQ(player.blendSource(clips), &clips[1]);
    EXPECT_EQ(player.fromTime, 0.0f);
    EXPECT_EQ(player.changeTime, 0.0f);
}

TEST(ClipPlayer, ListShrinkingDuringAChange) {
    std::vector<AnimationClip> clips = twoClips();
    ClipPlayer player;
    float time = 9.5f;
    player.advance(0, time, 1.0f, clips);
    time = 0.0f;
    player.advance(1, time, 1.0f, clips);
    clips.erase(clips.begin(), clips.begin() + 1);  // clip 0 is gone; fromClip 0 is now another clip
    clips.clear();
    EXPECT_EQ(player.blendSource(clips), nullptr);
    EXPECT_TRUE(player.advance(1, time, 1.0f, clips));
    EXPECT_EQ(player.fromTime, 10.5f);  // no longer wrapped
    EXPECT_FALSE(player.advance(1, time, 1.0f, clips));
}

bool sameBits(const Pose& a, const Pose& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BonePose)) == 0);
}

bool sameState(const ClipPlayer& a, const ClipPlayer& b) {
    return a.clip == b.clip && a.time == b.time && a.fromClip == b.fromClip && a.fromTime == b.fromTime &&
           a.changeTime == b.changeTime && a.changeLength == b.changeLength && a.startTime == b.startTime &&
           a.blending == b.blending;
}

// The player's pose is the blend of the clip left (at fromTime) and the current
// clip (at time, weighing blendWeight) while blendSource is present, else the
// current clip alone; on compiled clips it is the same, bit for bit, and a
// player driven through the compiled list keeps the same state.
TEST(ClipPlayer, PoseOfPlainAndCompiledClips) {
    std::mt19937 rng(41);
    const Skeleton skeleton = kxtest::skeletonOf(9);
    std::vector<AnimationClip> clips;
    for (int i = 0; i < 3; ++i) clips.push_back(kxtest::randomClip(rng, 9, 0.3f));
    std::vector<CompiledClip> compiled(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) compileClip(clips[i], compiled[i]);

    // Requests of a game: changes while idle, during a change, to an invalid index.
    const std::int32_t requests[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 7, 7, 1, 1, 1, 1, 1};
    ClipPlayer player, compiledPlayer;
    float time = 0.0f, compiledTime = 0.0f;
    Pose pose, expected, fromCompiled;
    int blended = 0;
    for (const std::int32_t request : requests) {
        time += 0.75f;
        compiledTime += 0.75f;
        player.advance(request, time, 0.75f, clips);
        compiledPlayer.advance(request, compiledTime, 0.75f, compiled);
        ASSERT_TRUE(sameState(player, compiledPlayer)) << "request " << request;

        const AnimationClip* current = request < 3 ? &clips[static_cast<std::size_t>(request)] : nullptr;
        if (const AnimationClip* source = player.blendSource(clips)) {
            EXPECT_EQ(compiledPlayer.blendSource(compiled), &compiled[static_cast<std::size_t>(source - clips.data())]);
            blendPoses(skeleton, source, player.fromTime, current, player.time, player.blendWeight(), expected);
            ++blended;
        } else {
            EXPECT_EQ(compiledPlayer.blendSource(compiled), nullptr);
            samplePose(skeleton, current, player.time, expected);
        }
        player.pose(skeleton, clips, pose);
        compiledPlayer.pose(skeleton, compiled, fromCompiled);
        EXPECT_TRUE(sameBits(pose, expected)) << "request " << request << " time " << time;
        EXPECT_TRUE(sameBits(fromCompiled, expected)) << "request " << request << " time " << time;
    }
    // Two calls each for the changes to 1 and from 2 to 0; one for the change to 2, cut short.
    EXPECT_EQ(blended, 5);
}

TEST(ClipPlayer, PoseBeforeAnyClipIsTheRestPose) {
    Skeleton skeleton = kxtest::skeletonOf(2);
    skeleton.bones[1].rest.translation = {1, 2, 3};
    const std::vector<CompiledClip> none;
    Pose pose;
    ClipPlayer().pose(skeleton, none, pose);
    ASSERT_EQ(pose.size(), 2u);
    EXPECT_EQ(pose[1].translation, skeleton.bones[1].rest.translation);
}

}  // namespace
