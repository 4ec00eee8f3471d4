// The conversion of libavcodec's float planes to interleaved 16-bit samples:
// the eight-at-a-time form against the plain rule on the values where
// rounding, holding and NaN decide, for the channel counts it serves and one
// it leaves to the plain loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pcm16.h"

namespace {

using kxport::atrac9::detail::interleavePcm16;
using kxport::atrac9::detail::toSample;

TEST(Pcm16, EveryChannelCountGivesThePlainRulesValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // x * 32768 at and around the ties and the bounds.
    const std::vector<float> edges = {0.0f,          -0.0f,         0.5f / 32768,   1.5f / 32768,  2.5f / 32768,
                                      -0.5f / 32768, -1.5f / 32768, -2.5f / 32768,  1.0f,          -1.0f,
                                      32766.5f / 32768, 32767.0f / 32768, 32767.5f / 32768, -32767.5f / 32768, -32768.5f / 32768,
                                      2.0f,          -2.0f,         1e30f,          -1e30f,        inf,
                                      -inf,          nan,           -nan,           0.25f,         -0.75f};
    EXPECT_EQ(toSample(32767.5f / 32768), 32767);
    EXPECT_EQ(toSample(2.5f / 32768), 2);  // ties to even
    EXPECT_EQ(toSample(nan), 0);
    EXPECT_EQ(toSample(-inf), -32768);
    for (const int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        // A count that is not a multiple of eight leaves a tail to the plain loop.
        const std::size_t count = 8 * edges.size() + 5;
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels));
        std::vector<const float*> pointers;
        for (int c = 0; c < channels; ++c) {
            auto& plane = planes[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < count; ++i) plane.push_back(edges[(i * 7 + static_cast<std::size_t>(c) * 3) % edges.size()]);
            pointers.push_back(plane.data());
        }
        std::vector<std::int16_t> out(count * static_cast<std::size_t>(channels), 0x5A5A);
        interleavePcm16(pointers.data(), channels, count, out.data());
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float x = planes[static_cast<std::size_t>(c)][i];
                ASSERT_EQ(out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)], toSample(x))
                    << "sample " << i << " channel " << c << " of " << x;
            }
        }
    }
}

}  // namespace
