/*
 * Checks how a Channel turns its keys into values, through two calls that differ. `evaluate` gives
 * the curve at the exact time, while `sample` works from the curve's values at whole frames: it
 * snaps to a frame that is very near and otherwise mixes the two neighbours. The tests build small
 * channels with makeChannel, and many read a single component through evaluate1 or sample1, which
 * also expect the call to succeed. Failing calls are tested directly, with marked output where it
 * must stay unwritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kxport/anim/model.h"
#include "anim_builders.h"
#include "tolerances.h"

namespace {

using namespace kxport::anim;
using kxtest::kFloatTolerance;
using kxtest::makeChannel;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The buffer holds 12 floats, as many as a key, and starts at zero, so after a failed call the
// test goes on with a defined value.
float evaluate1(const Channel& channel, float t) {
    float out[12] = {};
    EXPECT_TRUE(channel.evaluate(t, out)) << "at t=" << t;
    return out[0];
}

float sample1(const Channel& channel, float frame) {
    float out[12] = {};
    EXPECT_TRUE(channel.sample(frame, out)) << "at frame=" << frame;
    return out[0];
}

// The first key is Hermite and the last Linear, yet outside the keys neither shapes the result:
// -100 gives 1 and 1e30 gives 3.
TEST(ChannelEvaluate, HoldsFirstAndLastKeyOutsideTheKeys) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1,
                                        {{5.0f, {1.0f}, Interpolation::Hermite}, {10.0f, {2.0f}, Interpolation::Step}, {20.0f, {3.0f}, Interpolation::Linear}});
    const struct {
        float t;
        float expected;
    } rows[] = {{-100.0f, 1.0f}, {5.0f, 1.0f}, {20.5f, 3.0f}, {1e30f, 3.0f}};
    for (const auto& row : rows) EXPECT_EQ(evaluate1(channel, row.t), row.expected) << "t=" << row.t;
}

TEST(ChannelEvaluate, StepSegmentEndingOnAKeyHoldsItsStart) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{10.0f, {7.0f}, Interpolation::Step}, {20.0f, {9.0f}, Interpolation::Linear}});
    EXPECT_EQ(evaluate1(channel, 15.0f), 7.0f);
    EXPECT_EQ(evaluate1(channel, 20.0f), 7.0f);  // the segment that ends at 20 is chosen
    EXPECT_EQ(evaluate1(channel, 20.5f), 9.0f);
}

TEST(ChannelEvaluate, LinearSegment) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {2.0f}}, {10.0f, {6.0f}}});
    // A quarter of the way from 2 to 6: 2 + 0.25 * 4.
    EXPECT_EQ(evaluate1(channel, 2.5f), 3.0f);
    EXPECT_EQ(evaluate1(channel, 10.0f), 6.0f);
}

TEST(ChannelEvaluate, HermiteWithoutTangentsIsASmoothStep) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {2.0f}, Interpolation::Hermite}, {8.0f, {6.0f}, Interpolation::Hermite}});
    const struct {
        float t;
        float expected;
    } rows[] = {{4.0f, 4.0f}, {2.0f, 2.0f + 0.15625f * 4.0f}, {6.0f, 6.0f - 0.15625f * 4.0f}};
    for (const auto& row : rows) EXPECT_NEAR(evaluate1(channel, row.t), row.expected, kFloatTolerance) << "t=" << row.t;
}

// The 99s sit in the two tangents that this segment must not use, so picking the wrong one would
// move the result far off.
TEST(ChannelEvaluate, HermiteUsesOutTangentOfStartAndInTangentOfEnd) {
    // n = 1: data = value, in-tangent, out-tangent.
    const Channel channel = makeChannel(ChannelKind::Translation, 1,
                                        {{0.0f, {0.0f, 99.0f, 1.0f}, Interpolation::Hermite, 3}, {1.0f, {0.0f, 2.0f, 99.0f}, Interpolation::Hermite, 3}});
    // s = 0.5: h10 = 0.125, h11 = -0.125 -> 0.125 * 1 - 0.125 * 2.
    EXPECT_NEAR(evaluate1(channel, 0.5f), -0.125f, kFloatTolerance);

    // Tangents declared absent by vectorCount are not read.
    Channel without = channel;
    without.keys[0].vectorCount = 2;  // no out-tangent
    without.keys[1].vectorCount = 1;  // no in-tangent
    // Both end values are 0, so with the tangents gone nothing is left to bend the curve.
    EXPECT_EQ(evaluate1(without, 0.5f), 0.0f);
}

TEST(ChannelEvaluate, ConstantCurveGivesItsValueEverywhere) {
    const Channel channel = makeChannel(ChannelKind::Translation, 3,
                                        {{0.0f, {1.5f, -2.0f, 3.0f}, Interpolation::Hermite}, {4.0f, {1.5f, -2.0f, 3.0f}, Interpolation::Linear},
                                         {9.0f, {1.5f, -2.0f, 3.0f}, Interpolation::Step}});
    for (float t : {-1.0f, 0.0f, 1.3f, 4.0f, 6.7f, 9.0f, 12.0f}) {
        float out[3];
        ASSERT_TRUE(channel.sample(t, out));
        EXPECT_NEAR(out[0], 1.5f, kFloatTolerance) << t;
        EXPECT_NEAR(out[1], -2.0f, kFloatTolerance) << t;
        EXPECT_NEAR(out[2], 3.0f, kFloatTolerance) << t;
    }
}

TEST(ChannelEvaluate, NoKeysOrNoComponentsFailWithoutWriting) {
    Channel empty;
    empty.components = 3;
    Channel noComponents = makeChannel(ChannelKind::Translation, 0, {{0.0f, {1.0f}}});
    for (const Channel* channel : {&empty, &noComponents}) {
        float out[4] = {42.0f, 42.0f, 42.0f, 42.0f};
        EXPECT_FALSE(channel->evaluate(0.0f, out));
        EXPECT_FALSE(channel->sample(0.5f, out));
        EXPECT_EQ(out[0], 42.0f);
    }
}

TEST(ChannelEvaluate, NonFiniteValuesFailWhereTheyReachTheResult) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {1.0f}}, {10.0f, {2.0f}}, {20.0f, {kInf}}});
    float out[1];
    // The infinite key at 20 does not matter between 0 and 10; at 15 it is one end of the segment,
    // and at 25 it is the held value.
    EXPECT_TRUE(channel.evaluate(5.0f, out));
    EXPECT_FALSE(channel.evaluate(15.0f, out));
    EXPECT_FALSE(channel.evaluate(25.0f, out));
    const Channel nan = makeChannel(ChannelKind::Translation, 1, {{0.0f, {kNaN}}});
    EXPECT_FALSE(nan.evaluate(0.0f, out));
}

TEST(ChannelEvaluate, NeverReadsOrWritesBeyondTheKeyAndTheComponents) {
    // 5 components with vectorCount 3 would need 15 floats: the out-tangent
    // does not fit and is taken as zero; the in-tangent (floats 5..9) is used.
    Channel channel = makeChannel(ChannelKind::Translation, 5, {{0.0f, {}, Interpolation::Hermite, 3}, {1.0f, {}, Interpolation::Hermite, 3}});
    // Fills floats 10 and 11 too, where an out-tangent would begin: using them would add 0.125 *
    // 100 to the first two components.
    for (int i = 0; i < 12; ++i) channel.keys[0].data[static_cast<std::size_t>(i)] = 100.0f;
    channel.keys[1].data = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 7, 7};
    float out[6] = {0, 0, 0, 0, 0, -1.0f};
    ASSERT_TRUE(channel.evaluate(0.5f, out));
    // Half of the start value 100, plus -0.125 times the in-tangent of 1, is 49.875. The 7s stored
    // after that tangent must not count.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], 100.0f * 0.5f - 0.125f, kFloatTolerance) << i;
    EXPECT_EQ(out[5], -1.0f) << "wrote past components";

    // A value wider than a key's 12 floats is refused.
    Channel wide = makeChannel(ChannelKind::Translation, 13, {{0.0f, {1.0f}}});
    float big[16] = {};
    big[0] = 42.0f;
    EXPECT_FALSE(wide.evaluate(0.0f, big));
    EXPECT_FALSE(wide.sample(0.0f, big));
    EXPECT_EQ(big[0], 42.0f);
}

// At 0.00005 from frame 3 the result is exactly 3, where the curve itself would give 2.99995 or
// 3.00005. At -0.25 both neighbouring frames hold the first key.
TEST(ChannelSample, NearWholeFramesEvaluateAtTheWholeFrame) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {0.0f}}, {10.0f, {10.0f}}});
    const struct {
        float frame;
        float expected;
    } rows[] = {{2.99995f, 3.0f}, {3.00005f, 3.0f}, {2.5f, 2.5f}, {-0.25f, 0.0f}};
    for (const auto& row : rows) EXPECT_EQ(sample1(channel, row.frame), row.expected) << row.frame;
}

TEST(ChannelSample, InterpolatesBetweenWholeFramesOfACurve) {
    // A step whose segment ends at 3: the curve is 1 at frame 3 and 5 at frame 4,
    // so the sample at 3.5 is their mean although the curve itself is 5 there.
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {1.0f}, Interpolation::Step}, {3.0f, {5.0f}, Interpolation::Step}});
    EXPECT_EQ(sample1(channel, 3.5f), 3.0f);
    EXPECT_EQ(evaluate1(channel, 3.5f), 5.0f);
}

// Rotations repeat after 1: the short way from 0.9 to 0.1 goes up to 1.1, and its midpoint is 1.0,
// not wrapped back to 0. The translation goes down through 0.5.
TEST(ChannelSample, RotationsTakeTheShortWayTranslationsDoNot) {
    const auto keys = {kxtest::KeySpec{2.0f, {0.9f}}, kxtest::KeySpec{3.0f, {0.1f}}};
    Channel rotation = makeChannel(ChannelKind::RotationXYZ, 1, keys);
    Channel translation = makeChannel(ChannelKind::Translation, 1, keys);
    EXPECT_NEAR(sample1(rotation, 2.5f), 1.0f, kFloatTolerance);
    EXPECT_NEAR(sample1(translation, 2.5f), 0.5f, kFloatTolerance);
    for (const ChannelKind kind : kRotationKinds) {
        rotation.kind = kind;
        EXPECT_NEAR(sample1(rotation, 2.5f), 1.0f, kFloatTolerance) << int(kind);
    }
}

// Mixing would give 1.5 at frame 2.5; instead the half rounds up to frame 3, and 2.4 goes down to
// frame 2.
TEST(ChannelSample, MoreThanFourComponentsTakeTheNearestFrame) {
    const Channel channel = makeChannel(ChannelKind::Translation, 5, {{2.0f, {1, 1, 1, 1, 1}}, {3.0f, {2, 2, 2, 2, 2}}});
    float out[5];
    ASSERT_TRUE(channel.sample(2.5f, out));
    EXPECT_EQ(out[4], 2.0f);
    ASSERT_TRUE(channel.sample(2.4f, out));
    EXPECT_EQ(out[4], 1.0f);
}

// The keys are finite, so the failure comes from the frame alone; infinity is not treated as lying
// past the last key.
TEST(ChannelSample, NonFiniteFramesFail) {
    const Channel channel = makeChannel(ChannelKind::Translation, 1, {{0.0f, {1.0f}}, {10.0f, {2.0f}}});
    for (float frame : {kNaN, kInf, -kInf}) {
        float out[1];
        EXPECT_FALSE(channel.sample(frame, out)) << frame;
    }
}

}  // namespace
