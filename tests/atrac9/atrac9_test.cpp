#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "atrac9_reference.h"
#include "atrac9_writer.h"
#include "kxport/atrac9/atrac9.h"

namespace {

using Config = kxtest::atrac9::Config;
using kxtest::atrac9::BitWriter;
using kxtest::atrac9::Tone;

Config config(unsigned rateIndex, unsigned channelConfig, unsigned frameBytes, unsigned superframeIndex,
              unsigned sync = 0xFE, unsigned checkBit = 0) {
    return kxtest::atrac9::configWord(rateIndex, channelConfig, frameBytes, superframeIndex, sync, checkBit);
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

// A 48 kHz mono block opening its superframe, holding `value` in coefficient
// `bin` at scale factor 27 (coefficient fields of 11 bits).
void toneBlock(BitWriter& w, int bin, int value) { kxtest::atrac9::monoBlock(w, true, Tone{bin, value, 27}); }

std::vector<unsigned char> padded(std::vector<unsigned char> bytes, int size) {
    bytes.resize(static_cast<std::size_t>(size), 0);
    return bytes;
}

struct Handle {
    void* h = Atrac9GetHandle();
    ~Handle() { Atrac9ReleaseHandle(h); }
};

// Decodes `frames` one after the other through the entry points (each its own
// superframe); all samples, interleaved.
std::vector<short> decodeAll(const Config& c, int channels, const std::vector<std::vector<unsigned char>>& frames) {
    Handle handle;
    Config copy = c;
    if (Atrac9InitDecoder(handle.h, copy.data()) != 0) return {};
    std::vector<short> out;
    std::vector<short> pcm(256 * static_cast<std::size_t>(channels));
    for (const auto& frame : frames) {
        int used = 0;
        if (Atrac9Decode(handle.h, frame.data(), pcm.data(), &used) != 0) return {};
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

// The same frames straight through libavcodec, each a superframe of its own.
std::vector<std::vector<float>> libavcodecFloats(const Config& c, int frameBytes, const std::vector<std::vector<unsigned char>>& frames) {
    std::vector<unsigned char> joined;
    for (const auto& frame : frames) joined.insert(joined.end(), frame.begin(), frame.begin() + frameBytes);
    const std::uint8_t config[4] = {c[0], c[1], c[2], c[3]};
    return kxtest::atrac9::libavcodecDecode(config, frameBytes, joined.data(), joined.size());
}

int signChanges(const short* pcm, std::size_t count, std::size_t stride) {
    int changes = 0;
    for (std::size_t i = stride; i < count * stride; i += stride) changes += (pcm[i] < 0) != (pcm[i - stride] < 0) ? 1 : 0;
    return changes;
}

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
    const std::vector<unsigned char> superframe = kxtest::atrac9::toneStream({7, 0, 96, 2, 1, 1}).data;
    ASSERT_EQ(superframe.size(), 384u);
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

// One coefficient, bin 12 of 256 (centred on (12 + 0.5) * 48000 / 512 Hz,
// about 1172 Hz): a tone of about 12.5 sign changes per 256-sample frame,
// with the amplitude libavcodec gives it on the scale of 16-bit samples
// (float 1.0 = 32768, rounded to nearest).
TEST(Atrac9Decode, ToneFrameDecodesToTheToneAtFullScale) {
    BitWriter w;
    toneBlock(w, 12, 1000);
    const std::vector<unsigned char> frame = padded(w.bytes, 64);
    const Config c = config(7, 0, 64, 0);
    const std::vector<std::vector<unsigned char>> frames(3, frame);
    const std::vector<short> pcm = decodeAll(c, 1, frames);
    ASSERT_EQ(pcm.size(), 3u * 256u);

    const std::vector<std::vector<float>> reference = libavcodecFloats(c, 64, frames);
    ASSERT_EQ(reference.size(), 1u);
    ASSERT_EQ(reference[0].size(), pcm.size());
    int peak = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const long expected = std::lrint(static_cast<double>(reference[0][i]) * 32768.0);
        ASSERT_LE(std::labs(pcm[i] - expected), 1) << "sample " << i;
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    }
    // Loud, far from both silence and the clipping bound.
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 30000);
    // From the second frame on the overlap is full: the band's frequency.
    const int changes = signChanges(pcm.data() + 256, 256, 1);
    EXPECT_GE(changes, 10);
    EXPECT_LE(changes, 15);

    // Scale: the same coefficient with a negated value gives the negated
    // output; half the value (one quantisation step finer) gives half.
    BitWriter negated;
    toneBlock(negated, 12, -1000);
    BitWriter half;
    toneBlock(half, 12, 500);
    const std::vector<short> minus = decodeAll(c, 1, std::vector<std::vector<unsigned char>>(3, padded(negated.bytes, 64)));
    const std::vector<short> halved = decodeAll(c, 1, std::vector<std::vector<unsigned char>>(3, padded(half.bytes, 64)));
    ASSERT_EQ(minus.size(), pcm.size());
    ASSERT_EQ(halved.size(), pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        ASSERT_LE(std::abs(minus[i] + pcm[i]), 1) << "sample " << i;
        ASSERT_LE(std::abs(2 * halved[i] - pcm[i]), 2) << "sample " << i;
    }
}

// Dual mono: two independent mono blocks. A tone in one block only comes out
// in that channel's slots of the interleaved output, exactly as the same
// block decodes on its own, and the other channel's slots stay 0.
TEST(Atrac9Decode, ChannelsAreInterleavedInBlockOrder) {
    BitWriter tone;
    toneBlock(tone, 12, 1000);
    BitWriter quiet;
    toneBlock(quiet, 12, 0);
    const std::vector<short> alone = decodeAll(config(7, 0, 64, 0), 1, std::vector<std::vector<unsigned char>>(2, padded(tone.bytes, 64)));
    ASSERT_EQ(alone.size(), 512u);

    for (int loud = 0; loud < 2; ++loud) {
        std::vector<unsigned char> frame = loud == 0 ? tone.bytes : quiet.bytes;
        const std::vector<unsigned char>& second = loud == 0 ? quiet.bytes : tone.bytes;
        frame.insert(frame.end(), second.begin(), second.end());
        frame = padded(frame, 96);
        const std::vector<short> pcm = decodeAll(config(7, 1, 96, 0), 2, std::vector<std::vector<unsigned char>>(2, frame));
        ASSERT_EQ(pcm.size(), 1024u) << "loud channel " << loud;
        for (std::size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(pcm[2 * i + static_cast<std::size_t>(loud)], alone[i]) << "loud channel " << loud << ", frame " << i;
            ASSERT_EQ(pcm[2 * i + static_cast<std::size_t>(1 - loud)], 0) << "quiet channel " << 1 - loud << ", frame " << i;
        }
    }
}

TEST(Atrac9Decode, GarbageFramesAreErrorsNotCrashes) {
    for (unsigned superframeIndex : {0u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "superframe index " << superframeIndex);
        Handle handle;
        Config c = config(7, 2, 96, superframeIndex);
        ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
        const std::size_t frames = std::size_t{1} << superframeIndex;
        std::vector<short> pcm(512);
        int used = 0;
        for (unsigned char fill : {0x00, 0xFF}) {
            const std::vector<unsigned char> superframe(96 * frames, fill);
            EXPECT_EQ(Atrac9Decode(handle.h, superframe.data(), pcm.data(), &used), ATRAC9_ERR_BAD_FRAME) << int(fill);
        }
        std::mt19937 rng(9);
        for (int i = 0; i < 1000; ++i) {
            std::vector<unsigned char> superframe(96 * frames);  // exact size: a sanitizer sees any read past it
            for (auto& b : superframe) b = static_cast<unsigned char>(rng());
            std::size_t at = 0;
            for (std::size_t f = 0; f < frames; ++f) {
                const int result = Atrac9Decode(handle.h, superframe.data() + at, pcm.data(), &used);
                ASSERT_TRUE(result == 0 || result == ATRAC9_ERR_BAD_FRAME) << result;
                ASSERT_EQ(used, 96);
                at += static_cast<std::size_t>(used);
            }
        }
        // The handle still decodes a good superframe afterwards.
        const std::vector<unsigned char> good = kxtest::atrac9::toneStream({7, 2, 96, superframeIndex, 1, 1}).data;
        EXPECT_EQ(Atrac9Decode(handle.h, good.data(), pcm.data(), &used), 0);
    }
}

// The application's libav logging stays its own: the entry points change no
// global setting, and a handle's decoder logs nothing it would print, even for
// garbage.
std::vector<std::string> printedLog;
void keepPrintedLog(void*, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    printedLog.emplace_back(line);
}

TEST(Atrac9Handle, LeavesLibavLoggingToTheApplication) {
    av_log_set_level(AV_LOG_TRACE);
    av_log_set_callback(keepPrintedLog);
    printedLog.clear();
    {
        Handle handle;
        EXPECT_EQ(av_log_get_level(), AV_LOG_TRACE);
        Config c = config(7, 2, 96, 0);
        ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
        std::vector<short> pcm(512);
        int used = 0;
        const std::vector<unsigned char> garbage(96, 0xFF);
        EXPECT_EQ(Atrac9Decode(handle.h, garbage.data(), pcm.data(), &used), ATRAC9_ERR_BAD_FRAME);
    }
    EXPECT_EQ(av_log_get_level(), AV_LOG_TRACE);
    for (const std::string& line : printedLog) ADD_FAILURE() << "libav printed: " << line;
    av_log(nullptr, AV_LOG_ERROR, "the application's own line\n");  // still reaches the application
    EXPECT_EQ(printedLog.size(), 1u);
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
}

// The generated streams through libavcodec, one whole superframe per packet:
// frames back to back with the first-in-superframe flag on the first only,
// every frame a loud tone unlike the one before. Then the same streams
// through Atrac9Decode, one frame per call, advancing by the bytes used: the
// same samples within one step of 16-bit rounding, and the bytes of each
// superframe add up to its size.
TEST(Atrac9Stream, GeneratedStreamsDecodeFrameByFrameAsLibavcodecDecodesThem) {
    using kxtest::atrac9::StreamShape;
    const struct {
        const char* name;
        StreamShape shape;
    } rows[] = {
        {"48 kHz mono, 4 frames per superframe", {7, 0, 48, 2, 3, 1}},
        {"48 kHz stereo, 4 frames per superframe", {7, 2, 96, 2, 3, 2}},
        {"44.1 kHz mono, 1 frame per superframe", {6, 0, 44, 0, 6, 3}},
        {"24 kHz stereo, 4 frames per superframe", {4, 2, 84, 2, 2, 4}},
        {"12 kHz mono, 4 frames per superframe", {1, 0, 64, 2, 2, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const kxtest::atrac9::Stream s = kxtest::atrac9::toneStream(row.shape);
        ASSERT_FALSE(s.data.empty());
        const auto channels = static_cast<std::size_t>(s.channels);
        const auto frameSamples = static_cast<std::size_t>(s.frameSamples);
        const std::size_t frameCount = s.frameOffsets.size();
        ASSERT_EQ(frameCount, static_cast<std::size_t>(s.superframes() * s.framesInSuperframe));

        // The stream's form: the flag, and frames of more than one length.
        std::vector<std::size_t> lengths;
        for (std::size_t f = 0; f < frameCount; ++f) {
            const bool first = f % static_cast<std::size_t>(s.framesInSuperframe) == 0;
            EXPECT_EQ((s.data[s.frameOffsets[f]] & 0x80) == 0, first) << "frame " << f;
            if (!first) lengths.push_back(s.frameOffsets[f] - s.frameOffsets[f - 1]);
        }
        if (s.framesInSuperframe > 1) {
            EXPECT_NE(*std::min_element(lengths.begin(), lengths.end()), *std::max_element(lengths.begin(), lengths.end()));
        }

        const std::vector<std::vector<float>> reference = kxtest::atrac9::libavcodecDecode(s);
        ASSERT_EQ(reference.size(), channels);
        ASSERT_EQ(reference[0].size(), frameCount * frameSamples);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            for (std::size_t f = 0; f < frameCount; ++f) {
                long peak = 0;
                long difference = 0;
                for (std::size_t i = f * frameSamples; i < (f + 1) * frameSamples; ++i) {
                    peak = std::max(peak, std::labs(kxtest::atrac9::toSixteenBit(reference[ch][i])));
                    if (f > 0) {
                        difference = std::max(difference, std::labs(kxtest::atrac9::toSixteenBit(reference[ch][i]) -
                                                                    kxtest::atrac9::toSixteenBit(reference[ch][i - frameSamples])));
                    }
                }
                EXPECT_GT(peak, 200) << "channel " << ch << ", frame " << f;
                EXPECT_LT(peak, 20000) << "channel " << ch << ", frame " << f;
                if (f > 0) {
                    EXPECT_GT(difference, 100) << "channel " << ch << ", frame " << f << " repeats the one before";
                }
            }
        }

        Handle handle;
        Config c = s.config;
        ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
        Atrac9CodecInfo info{};
        ASSERT_EQ(Atrac9GetCodecInfo(handle.h, &info), 0);
        ASSERT_EQ(info.superframeSize, s.superframeBytes);
        ASSERT_EQ(info.framesInSuperframe, s.framesInSuperframe);
        std::vector<short> pcm(frameSamples * channels);
        std::size_t at = 0;
        for (int superframe = 0; superframe < s.superframes(); ++superframe) {
            const std::size_t start = at;
            for (int k = 0; k < s.framesInSuperframe; ++k) {
                const std::size_t f = static_cast<std::size_t>(superframe * s.framesInSuperframe + k);
                int used = 0;
                ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + at, pcm.data(), &used), 0) << "frame " << f;
                ASSERT_GT(used, 0);
                at += static_cast<std::size_t>(used);
                for (std::size_t i = 0; i < frameSamples; ++i) {
                    for (std::size_t ch = 0; ch < channels; ++ch) {
                        const long expected = kxtest::atrac9::toSixteenBit(reference[ch][f * frameSamples + i]);
                        ASSERT_LE(std::labs(pcm[i * channels + ch] - expected), 1)
                            << "frame " << f << ", sample " << i << ", channel " << ch;
                    }
                }
            }
            EXPECT_EQ(at - start, static_cast<std::size_t>(s.superframeBytes)) << "superframe " << superframe;
        }
    }
}

// A superframe whose third frame is ill-formed (its block opens a superframe
// and reuses the previous parameters, which no block may do) gives
// ATRAC9_ERR_BAD_FRAME for each of its frames, with the bytes to skip; the
// superframes after it decode again as libavcodec decodes them.
TEST(Atrac9Stream, IllFormedFrameFailsItsSuperframeOnly) {
    kxtest::atrac9::Stream s = kxtest::atrac9::toneStream({7, 0, 48, 2, 3, 6});
    ASSERT_FALSE(s.data.empty());
    const std::vector<std::vector<float>> reference = kxtest::atrac9::libavcodecDecode(s);
    ASSERT_EQ(reference.size(), 1u);
    auto& flags = s.data[s.frameOffsets[2]];
    flags = static_cast<std::uint8_t>((flags & 0x3F) | 0x40);

    Handle handle;
    Config c = s.config;
    ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
    std::vector<short> pcm(256, 7);
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        int used = 0;
        EXPECT_EQ(Atrac9Decode(handle.h, s.data.data() + at, pcm.data(), &used), ATRAC9_ERR_BAD_FRAME) << "frame " << k;
        EXPECT_EQ(used, 48);
        at += static_cast<std::size_t>(used);
    }
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](short v) { return v == 7; })) << "a refused frame wrote samples";
    // The first frame after the failure overlaps with what the failed
    // superframe left behind; from the next on the samples are libavcodec's.
    for (std::size_t f = 4; f < 12; ++f) {
        int used = 0;
        ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + at, pcm.data(), &used), 0) << "frame " << f;
        at += static_cast<std::size_t>(used);
        if (f == 4) continue;
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_LE(std::labs(pcm[i] - kxtest::atrac9::toSixteenBit(reference[0][f * 256 + i])), 1) << "frame " << f << ", sample " << i;
        }
    }
}

// A caller that leaves a superframe part-way and goes on at the start of
// another (a seek) gets that superframe's frames; so does one that restarts
// the same superframe.
TEST(Atrac9Stream, CallAtAnotherAddressStartsASuperframe) {
    const kxtest::atrac9::Stream s = kxtest::atrac9::toneStream({7, 2, 96, 2, 3, 7});
    ASSERT_FALSE(s.data.empty());
    const std::vector<std::vector<float>> reference = kxtest::atrac9::libavcodecDecode(s);
    ASSERT_EQ(reference.size(), 2u);
    const auto superframe = static_cast<std::size_t>(s.superframeBytes);

    Handle handle;
    Config c = s.config;
    ASSERT_EQ(Atrac9InitDecoder(handle.h, c.data()), 0);
    std::vector<short> pcm(512);
    int used = 0;
    ASSERT_EQ(Atrac9Decode(handle.h, s.data.data(), pcm.data(), &used), 0);
    ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + used, pcm.data(), &used), 0);
    // Superframe 1 from its start: libavcodec's samples for it, as the
    // decoder's state already holds all of superframe 0.
    std::size_t at = superframe;
    for (std::size_t f = 4; f < 8; ++f) {
        ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + at, pcm.data(), &used), 0) << "frame " << f;
        at += static_cast<std::size_t>(used);
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                ASSERT_LE(std::labs(pcm[2 * i + ch] - kxtest::atrac9::toSixteenBit(reference[ch][f * 256 + i])), 1)
                    << "frame " << f << ", sample " << i;
            }
        }
    }
    // Superframe 2 twice from its start: its first frame both times.
    std::vector<short> again(512);
    ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + 2 * superframe, pcm.data(), &used), 0);
    ASSERT_EQ(Atrac9Decode(handle.h, s.data.data() + 2 * superframe, again.data(), &used), 0);
    long peak = 0;
    for (short v : again) peak = std::max(peak, std::labs(v));
    EXPECT_GT(peak, 200);
}

}  // namespace
