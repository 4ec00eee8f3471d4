// Writes valid, non-silent ATRAC9 streams and AT9 files for the tests, since
// no encoder exists to make them.
//
// Every frame is a tone: each block codes one spectral coefficient in 10
// quantisation units (24 coefficients, no band extension), with scale factors
// high enough that every coefficient is a plain signed field rather than a
// Huffman code. The tone (coefficient, value, scale factor) changes from frame
// to frame and from channel to channel, so frames differ in their samples and
// in their length. Frames lie back to back in their superframe, each block
// padded to a byte; only the first frame of a superframe carries the
// first-in-superframe flag; the rest of a superframe is zeros. Only the rates
// with 64 to 256 samples per frame and at most 48 kHz are written (indexes 0
// to 7), in mono (channel configuration 0) or stereo (2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_writer.h"

namespace kxtest::atrac9 {

using Config = std::array<std::uint8_t, 4>;

// The configuration word, big-endian: sync, sample-rate index (4 bits),
// channel configuration (3), check bit, frame bytes - 1 (11), superframe
// index (2), 3 unused bits.
inline Config configWord(unsigned rateIndex, unsigned channelConfig, unsigned frameBytes, unsigned superframeIndex,
                         unsigned sync = 0xFE, unsigned checkBit = 0) {
    const std::uint32_t word = (sync << 24) | (rateIndex << 20) | (channelConfig << 17) | (checkBit << 16) |
                               ((frameBytes - 1) << 5) | (superframeIndex << 3);
    return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

inline constexpr std::array<int, 8> kSampleRates{11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
inline constexpr std::array<int, 8> kFrameSamples{64, 64, 128, 128, 128, 256, 256, 256};

// Appends fields most significant bit first, as the decoder reads them.
struct BitWriter {
    Bytes bytes;
    std::size_t bits = 0;

    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (bits / 8 >= bytes.size()) bytes.push_back(0);
            if (((value >> i) & 1) != 0) bytes[bits / 8] |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void align() {
        while (bits % 8 != 0) put(0, 1);
    }
};

// One channel's coefficient of one frame: `value` in coefficient `bin` (0 to
// 23), every scale factor `scale` (25 to 28; higher is louder and longer).
struct Tone {
    int bin = 12;
    int value = 1000;
    int scale = 27;
};

namespace detail {

inline constexpr int kGradient = 17;
inline constexpr std::array<int, 11> kUnitStart{0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24};

// The block's band parameters: the minimum band count (10 units), in stereo
// the same count for the stereo band (no intensity stereo), no band
// extension, and a flat allocation gradient of 17 (18 in the first unit).
inline void bandAndGradient(BitWriter& w, bool first, bool stereo) {
    w.put(first ? 0 : 1, 1);  // 0: the block opens its superframe
    w.put(0, 1);              // no reuse of the previous parameters
    w.put(0, 4);              // band count: the minimum
    if (stereo) w.put(0, 4);  // stereo band count: the same
    w.put(0, 1);              // no band extension
    w.put(0, 2);              // gradient mode 0: range 0 to 1, values, boundary
    w.put(0, 6);
    w.put(0, 6);
    w.put(kGradient, 5);
    w.put(kGradient, 5);
    w.put(0, 4);
}

// Scale factors less the gradient give a precision of scale - 18 (first
// unit) or scale - 17, above the Huffman codebooks' range, so the
// coefficients are plain signed fields of one bit more.
inline void coefficients(BitWriter& w, const Tone& tone) {
    for (int unit = 0; unit < 10; ++unit) {
        const int width = tone.scale - kGradient + (unit == 0 ? 0 : 1);
        for (int k = kUnitStart[static_cast<std::size_t>(unit)]; k < kUnitStart[static_cast<std::size_t>(unit) + 1]; ++k) {
            w.put(k == tone.bin ? static_cast<std::uint32_t>(tone.value) & ((1u << width) - 1) : 0u, width);
        }
    }
}

// Scale factors as fixed-length offsets (mode 1) of 0 from a base of `scale`.
inline void fixedScaleFactors(BitWriter& w, int scale) {
    w.put(1, 2);  // fixed-length offsets
    w.put(0, 2);  // of 2 bits
    w.put(static_cast<std::uint32_t>(scale), 5);
    for (int unit = 0; unit < 10; ++unit) w.put(0, 2);
}

}  // namespace detail

// The most a tone value may be at `scale`: the range of a coefficient field
// outside the first unit (bins 2 to 23).
inline int maxToneValue(int scale) { return (1 << (scale - detail::kGradient)) - 1; }

// A mono block (one channel configuration 0 frame).
inline void monoBlock(BitWriter& w, bool first, const Tone& tone) {
    detail::bandAndGradient(w, first, false);
    w.put(0, 1);  // no band extension data
    detail::fixedScaleFactors(w, tone.scale);
    detail::coefficients(w, tone);
    w.align();
}

// A stereo block (one channel configuration 2 frame). The second channel's
// scale factors are coded as distances of 0 from the first channel's (so
// `right.scale` is taken as `left.scale`).
inline void stereoBlock(BitWriter& w, bool first, const Tone& left, Tone right) {
    right.scale = left.scale;
    detail::bandAndGradient(w, first, true);
    w.put(0, 1);  // the first channel is the base
    w.put(0, 1);  // no intensity signs
    w.put(0, 1);  // no band extension data
    detail::fixedScaleFactors(w, left.scale);
    detail::coefficients(w, left);
    w.put(1, 2);  // distances to the first channel's scale factors
    w.put(0, 2);  // codebook of 2 bits
    for (int unit = 0; unit < 10; ++unit) w.put(0, 1);  // distance 0
    detail::coefficients(w, right);
    w.align();
}

// A stream's shape: sample-rate index (0 to 7), channel configuration (0 mono,
// 2 stereo), the configured average frame size, the superframe index (0: one
// frame per superframe, 2: four), and how many superframes. `variant` picks
// another sequence of tones.
struct StreamShape {
    unsigned rateIndex = 7;
    unsigned channelConfig = 0;
    unsigned frameBytes = 64;
    unsigned superframeIndex = 2;
    int superframes = 3;
    unsigned variant = 1;
};

// The longest frame toneStream writes, mono and stereo (scale 28). A shape's
// frameBytes must be at least this.
inline constexpr unsigned kMaxToneFrameBytes[2] = {44, 83};

struct Stream {
    Config config{};
    int channels = 0;
    int sampleRate = 0;
    int frameSamples = 0;  // per channel
    int framesInSuperframe = 0;
    int superframeBytes = 0;
    Bytes data;                             // the superframes back to back
    std::vector<std::size_t> frameOffsets;  // where each frame starts in `data`
    std::vector<std::array<Tone, 2>> tones;  // each frame's tones, per channel

    int superframes() const { return superframeBytes == 0 ? 0 : static_cast<int>(data.size()) / superframeBytes; }
    int samplesPerSuperframe() const { return frameSamples * framesInSuperframe; }
};

// Frame `frame`'s tone in `channel`: a coefficient, a value between a quarter
// and three quarters of its range with alternating sign, and a scale factor
// from 25 to 28 (the same for both channels), all moving from frame to frame.
inline Tone toneOf(unsigned variant, int frame, int channel) {
    const auto f = static_cast<unsigned>(frame);
    const auto c = static_cast<unsigned>(channel);
    Tone tone;
    tone.scale = 25 + static_cast<int>((variant + f * 3) % 4);  // one per frame: stereo shares it
    tone.bin = 2 + static_cast<int>((variant * 7 + f * 5 + c * 11) % 22);
    const int range = maxToneValue(tone.scale);
    const int value = range / 4 + static_cast<int>((variant * 13 + f * 29 + c * 17) % 64) * (range / 2) / 63;
    tone.value = (f + c) % 2 == 0 ? value : -value;
    return tone;
}

// Writes a stream of shape.superframes superframes, or an empty `data` when
// the shape cannot hold the frames (unsupported rate or channel
// configuration, frameBytes below kMaxToneFrameBytes).
inline Stream toneStream(const StreamShape& shape) {
    Stream s;
    const bool stereo = shape.channelConfig == 2;
    if (shape.rateIndex >= kSampleRates.size() || (shape.channelConfig != 0 && !stereo) ||
        shape.frameBytes < kMaxToneFrameBytes[stereo ? 1 : 0] || shape.frameBytes > 2048 || shape.superframeIndex > 3) {
        return s;
    }
    s.config = configWord(shape.rateIndex, shape.channelConfig, shape.frameBytes, shape.superframeIndex);
    s.channels = stereo ? 2 : 1;
    s.sampleRate = kSampleRates[shape.rateIndex];
    s.frameSamples = kFrameSamples[shape.rateIndex];
    s.framesInSuperframe = 1 << shape.superframeIndex;
    s.superframeBytes = static_cast<int>(shape.frameBytes) * s.framesInSuperframe;
    int frame = 0;
    for (int sf = 0; sf < shape.superframes; ++sf) {
        const std::size_t start = s.data.size();
        for (int k = 0; k < s.framesInSuperframe; ++k, ++frame) {
            const std::array<Tone, 2> tones{toneOf(shape.variant, frame, 0), toneOf(shape.variant, frame, 1)};
            BitWriter w;
            if (stereo) {
                stereoBlock(w, k == 0, tones[0], tones[1]);
            } else {
                monoBlock(w, k == 0, tones[0]);
            }
            s.frameOffsets.push_back(s.data.size());
            s.tones.push_back(tones);
            s.data.insert(s.data.end(), w.bytes.begin(), w.bytes.end());
        }
        if (s.data.size() - start > static_cast<std::size_t>(s.superframeBytes)) return Stream{};
        s.data.resize(start + static_cast<std::size_t>(s.superframeBytes), 0);
    }
    return s;
}

// What at9File writes besides the stream.
struct At9Options {
    std::uint32_t version = 2;
    std::uint32_t encoderDelay = 0;  // fact +8, in samples per channel
    // fact +0; by default every sample of the stream after the delay.
    bool sampleCountGiven = false;
    std::uint32_t sampleCount = 0;
    bool fact = true;
    bool loop = false;  // a smpl chunk with one forward loop
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
};

// Where at9File puts things: the fmt chunk's data (RIFF header 12 bytes, then
// the 8-byte chunk header).
inline constexpr std::size_t kFmtData = 20;
inline constexpr std::size_t kFmtBytes = 52;

// The stream in an AT9 file: RIFF WAVE, a "fmt " chunk of 52 bytes with the
// extensible format and the ATRAC9 subformat, "fact", optionally "smpl", then
// "data".
inline Bytes at9File(const Stream& s, const At9Options& o = {}) {
    ByteWriter w;
    w.tag("RIFF").le(0, 4).tag("WAVE");
    const std::uint64_t bytesPerSecond =
        s.superframeBytes == 0 ? 0
                               : static_cast<std::uint64_t>(s.superframeBytes) * static_cast<std::uint64_t>(s.sampleRate) /
                                     static_cast<std::uint64_t>(s.samplesPerSuperframe());
    w.tag("fmt ").le(kFmtBytes, 4);
    w.le(0xFFFE, 2).le(static_cast<std::uint64_t>(s.channels), 2).le(static_cast<std::uint64_t>(s.sampleRate), 4);
    w.le(bytesPerSecond, 4).le(static_cast<std::uint64_t>(s.superframeBytes), 2).le(0, 2);
    w.le(34, 2).le(static_cast<std::uint64_t>(s.samplesPerSuperframe()), 2).le(s.channels == 2 ? 3 : 4, 4);
    w.raw({0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36, 0x8D, 0x4D, 0x88, 0xFC, 0x61, 0x65, 0x4F, 0x8C, 0x83, 0x6C});
    w.le(o.version, 4).raw(Bytes(s.config.begin(), s.config.end())).le(0, 4);
    if (o.fact) {
        const std::uint64_t total = static_cast<std::uint64_t>(s.superframes()) * static_cast<std::uint64_t>(s.samplesPerSuperframe());
        const std::uint64_t count = o.sampleCountGiven ? o.sampleCount : (total > o.encoderDelay ? total - o.encoderDelay : 0);
        w.tag("fact").le(12, 4).le(count, 4).le(o.encoderDelay, 4).le(o.encoderDelay, 4);
    }
    if (o.loop) {
        w.tag("smpl").le(0x3C, 4);
        w.le(0, 4).le(0, 4).le(s.sampleRate == 0 ? 0 : 1000000000u / static_cast<std::uint32_t>(s.sampleRate), 4);
        w.le(60, 4).le(0, 4).le(0, 4).le(0, 4).le(1, 4).le(0, 4);
        w.le(0, 4).le(0, 4).le(o.loopStart, 4).le(o.loopEnd, 4).le(0, 4).le(0, 4);
    }
    w.tag("data").le(s.data.size(), 4).raw(s.data);
    w.putLe(4, w.bytes.size() - 8, 4);
    return w.bytes;
}

// An AT9 file of a tone stream of `superframes` superframes at sample-rate
// index `rateIndex`, mono (channel configuration 0) or stereo (2), whose fact
// chunk drops `delay` samples at the start and `cut` at the end.
struct ToneClip {
    Stream stream;
    At9Options options;
    Bytes file;
};

inline ToneClip toneClip(unsigned rateIndex, unsigned channelConfig, int superframes, unsigned variant, std::uint32_t delay,
                         std::uint32_t cut) {
    ToneClip c;
    StreamShape shape;
    shape.rateIndex = rateIndex;
    shape.channelConfig = channelConfig;
    shape.frameBytes = channelConfig == 2 ? 96 : 64;
    shape.superframes = superframes;
    shape.variant = variant;
    c.stream = toneStream(shape);
    const auto total = static_cast<std::uint32_t>(c.stream.superframes() * c.stream.samplesPerSuperframe());
    c.options.encoderDelay = delay;
    c.options.sampleCountGiven = true;
    c.options.sampleCount = total - delay - cut;
    c.file = at9File(c.stream, c.options);
    return c;
}

}  // namespace kxtest::atrac9
