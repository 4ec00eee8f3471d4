#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// Appends fields most significant bit first, as the decoder reads them.
struct BitWriter {
    std::vector<unsigned char> bytes;
    std::size_t bits = 0;

    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (bits / 8 >= bytes.size()) bytes.push_back(0);
            if (((value >> i) & 1) != 0) bytes[bits / 8] |= static_cast<unsigned char>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void align() {
        while (bits % 8 != 0) put(0, 1);
    }
};

// A 48 kHz mono block (one per channel of a dual-mono frame) holding one
// spectral coefficient: 10 quantisation units (24 coefficients), no band
// extension, a flat allocation gradient of 17, and every scale factor 27 coded
// as fixed-length offsets of 0 from that base. Precision is then scale factor
// less gradient (10, and 9 in the first unit), above the range of the Huffman
// codebooks, so the coefficients are plain signed fields of 11 (first unit: 10)
// bits. `value` lands in coefficient `bin` (0 to 23); the rest are 0.
void toneBlock(BitWriter& w, int bin, int value) {
    constexpr int kScale = 27;
    constexpr int kGradient = 17;
    constexpr int kUnitStart[] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24};
    w.put(0, 1);  // first block of its packet
    w.put(0, 1);  // no reuse of parameters
    w.put(0, 4);  // band count 3: 10 units
    w.put(0, 1);  // no band extension
    w.put(0, 2);  // gradient mode 0: range 0 to 1, values, boundary
    w.put(0, 6);
    w.put(0, 6);
    w.put(kGradient, 5);
    w.put(kGradient, 5);
    w.put(0, 4);
    w.put(0, 1);  // no band extension data
    w.put(1, 2);  // scale factors: fixed-length offsets
    w.put(0, 2);  // of 2 bits
    w.put(kScale, 5);
    for (int unit = 0; unit < 10; ++unit) w.put(0, 2);
    for (int unit = 0; unit < 10; ++unit) {
        const int width = (unit == 0 ? kScale - kGradient - 1 : kScale - kGradient) + 1;
        for (int k = kUnitStart[unit]; k < kUnitStart[unit + 1]; ++k) {
            w.put(k == bin ? static_cast<std::uint32_t>(value) & ((1u << width) - 1) : 0u, width);
        }
    }
    w.align();
}

std::vector<unsigned char> padded(std::vector<unsigned char> bytes, int size) {
    bytes.resize(static_cast<std::size_t>(size), 0);
    return bytes;
}

struct Handle {
    void* h = Atrac9GetHandle();
    ~Handle() { Atrac9ReleaseHandle(h); }
};

// Decodes `frames` one after the other through the entry points; all samples, interleaved.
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

// The same frames straight through libavcodec's decoder: planar floats, one
// vector per channel, each frame a packet of its own.
std::vector<std::vector<float>> libavcodecFloats(const Config& c, int frameBytes, const std::vector<std::vector<unsigned char>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<float>> planes;
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    context->extradata_size = 12;
    context->extradata[0] = 2;  // version
    std::memcpy(context->extradata + 4, c.data(), 4);
    context->block_align = frameBytes;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        for (const auto& bytes : frames) {
            if (av_new_packet(packet, frameBytes) < 0) break;
            std::memcpy(packet->data, bytes.data(), static_cast<std::size_t>(frameBytes));
            if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) < 0) break;
            planes.resize(static_cast<std::size_t>(frame->ch_layout.nb_channels));
            for (std::size_t ch = 0; ch < planes.size(); ++ch) {
                const auto* plane = reinterpret_cast<const float*>(frame->extended_data[ch]);
                planes[ch].insert(planes[ch].end(), plane, plane + frame->nb_samples);
            }
            av_packet_unref(packet);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return planes;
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
