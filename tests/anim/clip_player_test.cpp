#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kxport/anim/clip_player.h"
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

}  // namespace
