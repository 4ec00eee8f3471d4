// The ATRAC9 configuration word as the AT9 reader and the decoder both read it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "kxport/atrac9/configuration.h"

namespace {

using kxport::atrac9::Configuration;
using kxport::atrac9::ConfigurationError;
using kxport::atrac9::parseConfiguration;

// The word's bytes from its fields, most significant bit first.
std::array<std::uint8_t, 4> word(unsigned rateIndex, unsigned channelConfig, unsigned frameBytes, unsigned superframeIndex,
                                 unsigned sync = 0xFE, unsigned checkBit = 0) {
    // The frame size is stored less one, so 11 bits cover 1 to 2048, and 2047 << 5 still stays
    // below the check bit at 16. For example, word(7, 2, 256, 2) gives the bytes FE 74 1F F0.
    // Arguments are not masked, so one that is too large would spill into the next field.
    const std::uint32_t w = (sync << 24) | (rateIndex << 20) | (channelConfig << 17) | (checkBit << 16) |
                            ((frameBytes - 1) << 5) | (superframeIndex << 3);
    return {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w)};
}

// The cases reach both ends of the frame size and of the rate index, and both valid superframe
// indices: 0 for one frame and 2 for four.
TEST(Atrac9Configuration, ReadsTheFieldsOfAValidWord) {
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        int channels, sampleRate, frameBytes, framesInSuperframe, frameSamples;
    };
    const Case cases[] = {
        {word(7, 2, 256, 2), 2, 48000, 256, 4, 256},   // stereo 48 kHz, 4 frames of 256 samples
        {word(6, 0, 128, 0), 1, 44100, 128, 1, 256},   // mono 44.1 kHz, one frame
        {word(0, 5, 2048, 2), 4, 11025, 2048, 4, 64},  // quad 11.025 kHz
        {word(15, 4, 1, 0), 8, 192000, 1, 1, 256},     // 7.1 at 192 kHz, the smallest frame
    };
    for (const Case& c : cases) {
        Configuration config;
        ASSERT_EQ(parseConfiguration(c.bytes.data(), config), ConfigurationError::none);
        EXPECT_EQ(config.channels, c.channels);
        EXPECT_EQ(config.sampleRate, c.sampleRate);
        EXPECT_EQ(config.frameBytes, c.frameBytes);
        EXPECT_EQ(config.framesInSuperframe, c.framesInSuperframe);
        // Samples per frame depend on the rate: 64 at 11025 Hz but 256 in the other three cases.
        // The first case thus has 4 * 256 = 1024 samples in a superframe.
        EXPECT_EQ(config.frameSamples(), c.frameSamples);
        EXPECT_EQ(config.superframeBytes(), c.frameBytes * c.framesInSuperframe);
        EXPECT_EQ(config.superframeSamples(), c.frameSamples * c.framesInSuperframe);
        // The original four bytes are kept beside the decoded fields.
        EXPECT_EQ(config.data, c.bytes);
    }
}

TEST(Atrac9Configuration, RefusesBadSyncAndReservedValuesLeavingTheResultAlone) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> bytes;
        ConfigurationError error;
    };
    // Each word departs from a valid one in a single field, so the error can have only that cause.
    // A wrong sync byte has its own error, apart from the reserved values.
    const Case cases[] = {
        {"sync byte 0xFD", word(7, 0, 256, 0, 0xFD), ConfigurationError::badSync},
        {"channel configuration 6", word(7, 6, 256, 0), ConfigurationError::reserved},
        {"channel configuration 7", word(7, 7, 256, 0), ConfigurationError::reserved},
        {"check bit set", word(7, 0, 256, 0, 0xFE, 1), ConfigurationError::reserved},
        {"superframe index 1", word(7, 0, 256, 1), ConfigurationError::reserved},
        {"superframe index 3", word(7, 0, 256, 3), ConfigurationError::reserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration config;
        // A marker that would be overwritten if fields were stored before the whole word had been
        // accepted.
        config.channels = 99;
        EXPECT_EQ(parseConfiguration(c.bytes.data(), config), c.error);
        EXPECT_EQ(config.channels, 99);
    }
}

}  // namespace
