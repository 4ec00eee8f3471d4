#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "kxport/atrac9/atrac9.h"

namespace {

using Config = std::array<unsigned char, 4>;

// The configuration word: sync 0xFE, sample-rate index, channel configuration,
// check bit, frame bytes - 1, superframe index.
Config config(unsigned rateIndex, unsigned channelConfig, unsigned frameBytes, unsigned superframeIndex,
              unsigned sync = 0xFE, unsigned checkBit = 0) {
    const unsigned word = (sync << 24) | (rateIndex << 20) | (channelConfig << 17) | (checkBit << 16) |
                          ((frameBytes - 1) << 5) | (superframeIndex << 3);
    return {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
}

// A frame of `bytes` bytes whose only set bits are `ones` (bit 0 = the most
// significant bit of byte 0).
std::vector<unsigned char> frameWithBits(int bytes, std::initializer_list<int> ones) {
    std::vector<unsigned char> frame(static_cast<std::size_t>(bytes), 0);
    for (int bit : ones) frame[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    return frame;
}

// The smallest silent frames at 48 kHz: every block starts a superframe, sets
// no reuse, the minimum band count, no band extension and a flat allocation
// gradient, codes its scale factors as fixed-length offsets of 0 (mode bits
// 01, the single set bit of each block), and all coefficients are zero.
std::vector<unsigned char> silentMono(int bytes) { return frameWithBits(bytes, {37}); }
std::vector<unsigned char> silentDualMono(int bytes) { return frameWithBits(bytes, {37, 141}); }
std::vector<unsigned char> silentStereo(int bytes) { return frameWithBits(bytes, {43, 108}); }

struct Handle {
    void* h = Atrac9GetHandle();
    ~Handle() { Atrac9ReleaseHandle(h); }
};

TEST(Atrac9Config, ValidConfigurationsGiveTheirCodecInfo) {
    const struct {
        unsigned rate, channels, bytes, superframe;
        Atrac9CodecInfo expected;
    } rows[] = {
        {7, 0, 256, 0, {1, 0, 48000, 256, 1, 256, 8, {}}},
        {7, 2, 384, 2, {2, 2, 48000, 1536, 4, 256, 8, {}}},
        {6, 2, 200, 2, {2, 2, 44100, 800, 4, 256, 8, {}}},
        {3, 0, 64, 0, {1, 0, 22050, 64, 1, 128, 7, {}}},
        {0, 1, 2048, 2, {2, 1, 11025, 8192, 4, 64, 6, {}}},
        {12, 5, 1, 0, {4, 5, 96000, 1, 1, 128, 7, {}}},
        {15, 4, 700, 2, {8, 4, 192000, 2800, 4, 256, 8, {}}},
        {8, 3, 100, 0, {6, 3, 44100, 100, 1, 64, 6, {}}},
    };
    for (const auto& row : rows) {
        Handle handle;
        Config c = config(row.rate, row.channels, row.bytes, row.superframe);
        ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0) << "rate " << row.rate << " config " << row.channels;
        Atrac9CodecInfo info{};
        ASSERT_EQ(Atrac9GetCodecInfo(handle.h, &info), 0);
        const Atrac9CodecInfo& e = row.expected;
        SCOPED_TRACE(::testing::Message() << "rate index " << row.rate << ", channel config " << row.channels);
        EXPECT_EQ(info.channels, e.channels);
        EXPECT_EQ(info.channelConfigIndex, e.channelConfigIndex);
        EXPECT_EQ(info.samplingRate, e.samplingRate);
        EXPECT_EQ(info.superframeSize, e.superframeSize);
        EXPECT_EQ(info.framesInSuperframe, e.framesInSuperframe);
        EXPECT_EQ(info.frameSamples, e.frameSamples);
        EXPECT_EQ(info.wlength, e.wlength);
        EXPECT_EQ(0, std::memcmp(info.configData, c.data(), 4));
    }
}

TEST(Atrac9Config, RefusesWrongSyncAndReservedFields) {
    const struct {
        const char* name;
        Config config;
        int error;
    } rows[] = {
        {"sync 0xFF", config(7, 0, 256, 0, 0xFF), ATRAC9_ERR_BAD_SYNC},
        {"sync 0x00", config(7, 0, 256, 0, 0x00), ATRAC9_ERR_BAD_SYNC},
        {"channel configuration 6", config(7, 6, 256, 0), ATRAC9_ERR_RESERVED_CONFIG},
        {"channel configuration 7", config(7, 7, 256, 0), ATRAC9_ERR_RESERVED_CONFIG},
        {"superframe index 1", config(7, 0, 256, 1), ATRAC9_ERR_RESERVED_CONFIG},
        {"superframe index 3", config(7, 0, 256, 3), ATRAC9_ERR_RESERVED_CONFIG},
        {"check bit set", config(7, 0, 256, 0, 0xFE, 1), ATRAC9_ERR_RESERVED_CONFIG},
    };
    for (const auto& row : rows) {
        Handle handle;
        Config c = row.config;
        EXPECT_EQ(Atrac9InitDecoder(handle.h, c.data()), row.error) << row.name;
        Atrac9CodecInfo info{};
        EXPECT_EQ(Atrac9GetCodecInfo(handle.h, &info), ATRAC9_ERR_NOT_INITIALIZED) << row.name;
    }
}

TEST(Atrac9Handle, WholeLifeAndMisuse) {
    Handle handle;
    ASSERT_NE(handle.h, nullptr);
    std::vector<short> pcm(2 * 256, 7);
    int used = -1;
    const std::vector<unsigned char> mono = silentMono(96);
    EXPECT_EQ(Atrac9Decode(handle.h, mono.data(), pcm.data(), &used), ATRAC9_ERR_NOT_INITIALIZED);
    EXPECT_EQ(used, -1);

    Config c = config(7, 0, 96, 2);
    EXPECT_EQ(Atrac9InitDecoder(nullptr, c.data()), ATRAC9_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Atrac9InitDecoder(handle.h, nullptr), ATRAC9_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
    EXPECT_EQ(Atrac9Decode(handle.h, nullptr, pcm.data(), &used), ATRAC9_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Atrac9Decode(handle.h, mono.data(), nullptr, &used), ATRAC9_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Atrac9Decode(handle.h, mono.data(), pcm.data(), nullptr), ATRAC9_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Atrac9GetCodecInfo(handle.h, nullptr), ATRAC9_ERR_INVALID_ARGUMENT);

    // One superframe of four frames, one frame per call.
    std::vector<unsigned char> superframe;
    for (int i = 0; i < 4; ++i) superframe.insert(superframe.end(), mono.begin(), mono.end());
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Atrac9Decode(handle.h, superframe.data() + at, pcm.data(), &used), 0) << "frame " << i;
        EXPECT_EQ(used, 96);
        at += static_cast<std::size_t>(used);
    }

    // Re-initialised for a stereo stream of another frame size.
    Config stereo = config(7, 2, 128, 0);
    ASSERT_EQ(Atrac9InitDecoder(handle.h, stereo.data()), 0);
    const std::vector<unsigned char> frame = silentStereo(128);
    ASSERT_EQ(Atrac9Decode(handle.h, frame.data(), pcm.data(), &used), 0);
    EXPECT_EQ(used, 128);

    // A refused re-initialisation leaves the handle uninitialised.
    Config bad = config(7, 7, 128, 0);
    EXPECT_NE(Atrac9InitDecoder(handle.h, bad.data()), 0);
    EXPECT_EQ(Atrac9Decode(handle.h, frame.data(), pcm.data(), &used), ATRAC9_ERR_NOT_INITIALIZED);
    Atrac9ReleaseHandle(nullptr);
}

TEST(Atrac9Decode, SilentFramesDecodeToSilence) {
    const struct {
        const char* name;
        unsigned channelConfig;
        int channels;
        int bytes;
        std::vector<unsigned char> frame;
    } rows[] = {
        {"mono, 8 bytes", 0, 1, 8, silentMono(8)},
        {"mono, 256 bytes", 0, 1, 256, silentMono(256)},
        {"dual mono", 1, 2, 64, silentDualMono(64)},
        {"stereo", 2, 2, 64, silentStereo(64)},
    };
    for (const auto& row : rows) {
        Handle handle;
        Config c = config(7, row.channelConfig, static_cast<unsigned>(row.bytes), 0);
        ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0) << row.name;
        const std::size_t samples = 256 * static_cast<std::size_t>(row.channels);
        std::vector<short> pcm(samples + 16, 99);
        for (int repeat = 0; repeat < 3; ++repeat) {
            int used = 0;
            ASSERT_EQ(Atrac9Decode(handle.h, row.frame.data(), pcm.data(), &used), 0) << row.name;
            EXPECT_EQ(used, row.bytes) << row.name;
            for (std::size_t i = 0; i < samples; ++i) ASSERT_EQ(pcm[i], 0) << row.name << " sample " << i;
            for (std::size_t i = samples; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 99) << row.name << ": wrote past the frame";
        }
    }
}

TEST(Atrac9Decode, GarbageFramesAreErrorsNotCrashes) {
    Handle handle;
    Config c = config(7, 2, 64, 0);
    ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
    std::vector<short> pcm(512);
    int used = 0;
    for (unsigned char fill : {0x00, 0xFF}) {
        const std::vector<unsigned char> frame(64, fill);
        EXPECT_EQ(Atrac9Decode(handle.h, frame.data(), pcm.data(), &used), ATRAC9_ERR_BAD_FRAME) << int(fill);
    }
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        std::vector<unsigned char> frame(64);
        for (auto& b : frame) b = static_cast<unsigned char>(rng());
        const int result = Atrac9Decode(handle.h, frame.data(), pcm.data(), &used);
        EXPECT_TRUE(result == 0 || result == ATRAC9_ERR_BAD_FRAME) << result;
    }
    // The handle still decodes a good frame afterwards.
    const std::vector<unsigned char> good = silentStereo(64);
    EXPECT_EQ(Atrac9Decode(handle.h, good.data(), pcm.data(), &used), 0);
}

}  // namespace
