/*
 * Checks the HEVAG decoder against hand-worked samples, a slow scalar reference and a second plain
 * decoder. Streams come from three sources: frames packed by hand for single rules, seeded random
 * frames for breadth, and encoded sounds for realistic data. The same stream is also run through
 * several engines behind one function signature, and their samples must match exactly, since the
 * decoding rules fix every rounding and saturation step. Further tests cover the coefficient
 * table, odd sizes, running out of memory and whole sound banks. Output buffers are often filled
 * with a marker value first, so that samples an engine fails to write stand out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "hevag_encoder.h"
#include "hevag_internal.h"
#include "hevag_lanes.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound_data/vita_bank.h"
#include "sblk_writer.h"

namespace {

using namespace kxport::sound;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// One frame: shift, predictor, flag and 28 nibbles (values -8..7).
Bytes frame(int shift, int predictor, int flag, const std::vector<int>& nibbles) {
    // The predictor is split: its low four bits go above the shift in byte 0, its high four bits
    // above the flag in byte 1. Predictor 25 (0x19) puts 9 in byte 0 and 1 in byte 1. Nibbles that
    // are not given stay zero.
    Bytes f(16, 0);
    f[0] = static_cast<std::uint8_t>((shift & 0x0F) | ((predictor & 0x0F) << 4));
    f[1] = static_cast<std::uint8_t>((flag & 0x0F) | (predictor & 0xF0));
    for (std::size_t k = 0; k < 28 && k < nibbles.size(); ++k) {
        const auto n = static_cast<std::uint8_t>(nibbles[k] & 0x0F);
        // Even samples take the low half of a byte and odd samples the high half, so the first
        // sample is the low nibble of byte 2.
        f[2 + k / 2] |= static_cast<std::uint8_t>((k & 1) != 0 ? n << 4 : n);
    }
    return f;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Samples decode(const Bytes& bytes, int channels) {
    // The leftover sample shows that decoding replaces the vector's contents instead of appending
    // to them.
    Samples out = {123};
    decodeHevag(bytes.data(), bytes.size(), channels, out);
    return out;
}

// An independent reference: every product and sum is rounded to float on its
// own (volatile stores), or fused when `fused` is set.
Samples reference(const Bytes& bytes, int channels, bool fused) {
    // Integer division drops a partial last frame and any frames that do not make a full set for
    // all channels. The channel count must be above zero.
    const std::size_t perChannel = bytes.size() / 16 / static_cast<std::size_t>(channels);
    Samples out(perChannel * static_cast<std::size_t>(channels) * 28, 0);
    for (int c = 0; c < channels; ++c) {
        // The history runs from newest to oldest and starts at zero for each channel. It holds
        // values before the 16-bit clamp, which later predictions depend on.
        std::int64_t h[4] = {0, 0, 0, 0};
        for (std::size_t f = 0; f < perChannel; ++f) {
            // Frames of the channels take turns: with two channels, frame f of channel 1 is frame
            // 2 * f + 1 of the stream.
            const std::uint8_t* fr = &bytes[(f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * 16];
            const int shift = fr[0] & 15;
            int predictor = (fr[1] & 0xF0) | (fr[0] >> 4);
            // The byte can name 256 predictors but the table has 128 rows; the rest fall back to
            // row 0, which predicts nothing.
            if (predictor > 127) predictor = 0;
            const auto& k = hevagCoefficients[static_cast<std::size_t>(predictor)];
            for (int s = 0; s < 28; ++s) {
                std::int64_t value = 0;
                // Flags 0 to 6 decode normally. From 7 up the frame is silent and its nibbles are
                // ignored.
                if ((fr[1] & 15) < 7) {
                    int d = (s & 1) ? fr[2 + s / 2] >> 4 : fr[2 + s / 2] & 15;
                    if (d >= 8) d -= 16;
                    float p;
                    if (fused) {
                        // Only the first product is rounded by itself here; each later product
                        // goes into its sum unrounded. The last bit can therefore differ from the
                        // other branch, and the cut to an integer can turn that into a different
                        // sample.
                        p = std::fma(static_cast<float>(h[3]), k[3],
                                     std::fma(static_cast<float>(h[2]), k[2],
                                              std::fma(static_cast<float>(h[1]), k[1], static_cast<float>(h[0]) * k[0])));
                    } else {
                        // Each volatile store forces the value to a plain float, so the compiler
                        // can neither fuse a product into a sum nor carry extra precision. The
                        // left-to-right order of the sums matters too, because float addition is
                        // not associative.
                        volatile float a = static_cast<float>(h[0]) * k[0];
                        volatile float b = static_cast<float>(h[1]) * k[1];
                        volatile float ab = a + b;
                        volatile float e = static_cast<float>(h[2]) * k[2];
                        volatile float abe = ab + e;
                        volatile float g = static_cast<float>(h[3]) * k[3];
                        p = abe + g;
                    }
                    // Out of the 32-bit range, the prediction and the sum saturate.
                    const std::int64_t truncated = p >= 2147483648.0f    ? INT32_MAX
                                                   : p < -2147483648.0f ? INT32_MIN
                                                                        : static_cast<std::int64_t>(p);
                    // The shift is arithmetic and rounds down: nibble -1 with shift 13 is -4096 >>
                    // 13, which gives -1, not 0. The 64-bit sum leaves room to clamp after adding.
                    value = std::clamp<std::int64_t>(truncated + ((d * 4096) >> shift), INT32_MIN, INT32_MAX);
                }
                // Only the output is cut to 16 bits; the history below keeps the wider value.
                out[(f * 28 + static_cast<std::size_t>(s)) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
                if ((fr[1] & 15) >= 7) {
                    h[0] = h[1] = h[2] = h[3] = 0;
                } else {
                    h[3] = h[2];
                    h[2] = h[1];
                    h[1] = h[0];
                    h[0] = value;
                }
            }
        }
    }
    return out;
}

Bytes randomFrames(std::mt19937& rng, std::size_t count, bool withSilence) {
    Bytes out(count * 16);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t i = 0; i < 16; ++i) out[f * 16 + i] = static_cast<std::uint8_t>(byte(rng));
        // Replaces the low nibble alone, so the random predictor bits above it survive.
        out[f * 16] = static_cast<std::uint8_t>((out[f * 16] & 0xF0) | (byte(rng) % 13));  // shifts 0..12
        // Clearing the low nibble sets the flag to 0 but leaves the predictor's high bits. With
        // silence allowed, flags 7 to 15 occur, so about nine frames in sixteen are silent.
        if (!withSilence) out[f * 16 + 1] &= 0xF0;                                          // flag 0
    }
    return out;
}

TEST(HevagTable, ShapeOfTheCoefficientTable) {
    const auto& t = hevagCoefficients;
    const float classic[5][2] = {{0, 0}, {0.9375f, 0}, {1.796875f, -0.8125f}, {1.53125f, -0.859375f}, {1.90625f, -0.9375f}};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(t[r][0], classic[r][0]) << r;
        EXPECT_EQ(t[r][1], classic[r][1]) << r;
    }
    // Negative zero compares equal to zero, so the value checks alone would accept either sign;
    // signbit tells them apart.
    for (int r = 0; r <= 28; ++r) {
        EXPECT_EQ(t[r][2], 0.0f) << r;
        EXPECT_EQ(t[r][3], 0.0f) << r;
        EXPECT_TRUE(std::signbit(t[r][2]) && std::signbit(t[r][3])) << "row " << r << " keeps negative zeros";
    }
    // Rows 17 to 28 mirror rows 16 down to 5: the first coefficient changes sign and the second
    // stays. Row 28, for example, is row 5 with -1.798 in place of 1.798.
    for (int k = 5; k <= 16; ++k) {
        EXPECT_EQ(t[33 - k][0], -t[k][0]) << k;
        EXPECT_EQ(t[33 - k][1], t[k][1]) << k;
    }
    for (int r = 8; r <= 25; ++r) EXPECT_EQ(t[r][1], -0.9375f) << r;
    for (int r = 29; r < 128; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NE(t[r][c], 0.0f) << r << "," << c;
    }
    EXPECT_EQ(t[5], (std::array<float, 4>{1.7982177734375f, -0.8616943359375f, -0.0f, -0.0f}));
    EXPECT_EQ(t[28], (std::array<float, 4>{-1.7982177734375f, -0.8616943359375f, -0.0f, -0.0f}));
    EXPECT_EQ(t[29], (std::array<float, 4>{0.65625f, -1.125f, 0.40625f, -0.375f}));
    EXPECT_EQ(t[127], (std::array<float, 4>{0.6510009765625f, 0.3660888671875f, 0.0946044921875f, -0.13818359375f}));
    for (const auto& row : t) {
        // Every coefficient is a whole number of 1/8192 steps, for example 0.9375 = 7680 / 8192,
        // so scaling gives an exact integer in float.
        for (float v : row) EXPECT_EQ(v * 8192.0f, std::round(v * 8192.0f)) << v;
    }
}

TEST(Hevag, SizesAndPartialFrames) {
    const struct {
        std::size_t bytes;
        int channels;
        std::size_t samples;
    } rows[] = {{0, 1, 0}, {15, 1, 0}, {16, 1, 28}, {47, 1, 56}, {48, 2, 56}, {31, 2, 0}, {64, 3, 84}, {64, 0, 0}, {64, -1, 0}};
    for (const auto& row : rows) {
        const Bytes bytes(row.bytes, 0x11);
        EXPECT_EQ(decode(bytes, row.channels).size(), row.samples) << row.bytes << " bytes, " << row.channels << " ch";
        EXPECT_EQ(hevagSampleCount(row.bytes, row.channels), row.samples);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 64 MiB of frames (224 MiB of samples) with the address space capped at
// 256 MiB: 0 when the decoder reports running out of memory.
int decodeUnderACappedAddressSpace() {
    // This buffer is allocated before the cap and still counts toward it: 64 + 224 = 288 MiB, more
    // than the 256 allowed.
    const Bytes frames(std::size_t{64} << 20, 0x11);
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = std::size_t{256} << 20;
    // Status 2 means the cap could not be set, status 1 that decoding did not fail in the expected
    // way. The cap also lowers the hard limit, so it stays for the life of the process.
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    Samples out;
    Failure failure;
    const bool decoded = decodeHevag(frames.data(), frames.size(), 1, out, &failure);
    return !decoded && failure.kind == FailureKind::outOfMemory && out.empty() ? 0 : 1;
}
#endif

// Storage that cannot be had is a reported failure, never an exception: a
// size past what a vector can hold (no allocation is even tried), and a real
// allocation failure under a capped address space (a child process; not under
// the sanitizers, whose shadow memory needs the address space).
TEST(Hevag, StorageThatCannotBeHadIsReported) {
    const Bytes frames(kHevagFrameBytes, 0x11);
    Samples out(5, 7);
    Failure failure;
    // Only 16 bytes stand behind the pointer, so the size must be refused before any frame is
    // read. It asks for 2^59 * 28 samples, a count that still fits in 64 bits but is more than a
    // vector can hold.
    EXPECT_FALSE(decodeHevag(frames.data(), std::size_t{1} << 63, 1, out, &failure));
    EXPECT_EQ(failure.kind, FailureKind::outOfMemory);
    EXPECT_STREQ(failure.message, "out of memory");
    EXPECT_TRUE(out.empty());
    // The same output vector and failure record must remain usable after the refusal.
    EXPECT_TRUE(decodeHevag(frames.data(), frames.size(), 1, out, &failure));
    EXPECT_EQ(out.size(), kHevagFrameSamples);
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The function's return value becomes the child's exit status. _Exit ends the child at once,
    // without running exit handlers or static destructors under the capped memory.
    EXPECT_EXIT(std::_Exit(decodeUnderACappedAddressSpace()), ::testing::ExitedWithCode(0), "");
#endif
}

// Row 0 predicts zero, so each sample is nibble * 4096 shifted right: 3 with shift 4 gives 12288
// >> 4 = 768. Negative values round down, so -8 with shift 15 gives -1.
TEST(Hevag, PredictorZeroGivesTheShiftedNibble) {
    const struct {
        int shift;
        int nibble;
        int predictor;
        std::int16_t expected;
    } rows[] = {{0, -8, 0, -32768}, {12, 7, 0, 7}, {13, -1, 0, -1}, {0, 7, 0, 28672}, {15, -8, 0, -1},
                {4, 3, 128 | 4, 768} /* index above 127 selects row 0 */, {0, -1, 255, -4096}};
    for (const auto& row : rows) {
        const Samples out = decode(frame(row.shift, row.predictor, 0, std::vector<int>(28, row.nibble)), 1);
        for (std::int16_t v : out) ASSERT_EQ(v, row.expected) << "shift " << row.shift << " nibble " << row.nibble;
    }
}

TEST(Hevag, SilentFlagClearsTheHistory) {
    // Row 1 predicts 0.9375 of the last sample; after a silent frame it starts from zero.
    const Bytes loud = frame(12, 1, 0, std::vector<int>(28, 7));
    const Bytes flag6 = frame(12, 1, 6, std::vector<int>(28, 7));
    // The nibbles and predictor would give loud samples if they were decoded, so the zeros below
    // can come only from the flag.
    const Bytes silent = frame(0, 1, 7, std::vector<int>(28, 7));
    const Samples out = decode(concat({loud, silent, loud}), 1);
    const Samples fresh = decode(loud, 1);
    ASSERT_EQ(out.size(), 84u);
    for (std::size_t k = 28; k < 56; ++k) EXPECT_EQ(out[k], 0) << k;
    for (std::size_t k = 0; k < 28; ++k) EXPECT_EQ(out[56 + k], fresh[k]) << k;
    EXPECT_EQ(decode(flag6, 1), fresh);  // flag 6 decodes normally
    EXPECT_EQ(decode(frame(0, 1, 15, {}), 1), Samples(28, 0));
}

TEST(Hevag, ClampsOutputButKeepsUnclampedHistory) {
    // Row 1, shift 0, nibble 7: 28672, then 0.9375 * 28672 + 28672 = 55552 -> 32767.
    std::vector<int> nibbles(28, 7);
    // The negative step makes the two kinds of history part ways: without it both would stay at
    // the upper clamp and look the same.
    nibbles[3] = -8;
    const Samples out = decode(frame(0, 1, 0, nibbles), 1);
    EXPECT_EQ(out[0], 28672);
    EXPECT_EQ(out[1], 32767);  // 55552
    EXPECT_EQ(out[2], 32767);  // 80752
    // 0.9375 * 80752 - 32768 = 42937: still clamped. A clamped history would give -2049.
    EXPECT_EQ(out[3], 32767);
    EXPECT_EQ(out, reference(frame(0, 1, 0, nibbles), 1, false));
}

TEST(Hevag, ChannelsInterleaveAndKeepTheirOwnHistory) {
    const Bytes left = frame(12, 1, 0, std::vector<int>(28, 7));
    // Row 0 with nibble -1 and shift 12 gives a steady -1, so any leak from the louder left
    // channel would show at once.
    const Bytes right = frame(12, 0, 0, std::vector<int>(28, -1));
    const Samples out = decode(concat({left, right, left, right}), 2);
    const Samples leftAlone = decode(concat({left, left}), 1);
    ASSERT_EQ(out.size(), 112u);
    for (std::size_t i = 0; i < 56; ++i) {
        EXPECT_EQ(out[2 * i], leftAlone[i]) << i;
        EXPECT_EQ(out[2 * i + 1], -1) << i;  // predicted from zeros, never from channel 0
    }
}

TEST(Hevag, MatchesAnIndependentReferenceOnRandomStreams) {
    std::mt19937 rng(2024);
    for (int channels : {1, 2, 3}) {
        for (int round = 0; round < 20; ++round) {
            // 60 frames divide evenly by one, two and three channels, so none are dropped. Even
            // rounds mix in silent frames, odd rounds keep the history running throughout.
            const Bytes bytes = randomFrames(rng, 60, round % 2 == 0);
            ASSERT_EQ(decode(bytes, channels), reference(bytes, channels, false)) << channels << " ch, round " << round;
        }
    }
}

TEST(Hevag, RoundsEveryProductAndSumInsteadOfFusing) {
    // Find a stream where fused multiply-adds change the output, then check
    // that the decoder gives the separately rounded result.
    std::mt19937 rng(77);
    Bytes bytes;
    for (int tries = 0; tries < 1000; ++tries) {
        bytes = randomFrames(rng, 8, false);
        // If no try differs, the loop ends with the last stream still in place, and the ASSERT_NE
        // below reports it instead of letting the test pass without proving anything.
        if (reference(bytes, 1, false) != reference(bytes, 1, true)) break;
    }
    const Samples rounded = reference(bytes, 1, false);
    ASSERT_NE(rounded, reference(bytes, 1, true)) << "no stream found where fusing matters";
    EXPECT_EQ(decode(bytes, 1), rounded);
}

// Frames alternating two predictors that are each stable but together pump
// the history past the 32-bit range within a dozen frames.
Bytes runawayStream(std::size_t frames) {
    Bytes out;
    for (std::size_t f = 0; f < frames; ++f) {
        const Bytes one = frame(0, f % 2 == 0 ? 25 : 4, 0, std::vector<int>(28, 7));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Every engine on the same stream: decodeHevag (a stream's channels in
// lock-step lanes), the portable channel engine, and both job engines, given
// the stream alone (a mono stream is a single job) or three copies of it as
// jobs of one list, so that several lanes work.
Samples viaPortableChannels(const Bytes& bytes, int channels) {
    Samples out(hevagSampleCount(bytes.size(), channels), 77);
    // The sample count is zero when the channel count is not positive, so this test also guards
    // the division below.
    if (!out.empty()) {
        detail::decodeHevagChannelsPortable(bytes.data(), bytes.size() / 16 / static_cast<std::size_t>(channels),
                                            channels, out.data());
    }
    return out;
}

// The engine and the number of copies are template arguments, so each combination becomes a plain
// function that fits the engine table.
template <void (*Run)(const std::vector<detail::HevagJob>&), std::size_t kCopies>
Samples viaJobs(const Bytes& bytes, int channels) {
    // All outputs get their full size before any job is added. The jobs are the only thing handed
    // to the engine, so they carry the buffer addresses; resizing an output in between would leave
    // them pointing at freed memory.
    std::vector<Samples> outs(kCopies, Samples(hevagSampleCount(bytes.size(), channels), 77));
    std::vector<detail::HevagJob> jobs;
    for (Samples& out : outs) {
        detail::addHevagJobs(bytes.data(), bytes.size(), channels, reinterpret_cast<std::uint8_t*>(out.data()), jobs);
    }
    Run(jobs);
    // Copies of one stream must decode alike whichever lane takes them, so returning the first
    // stands for all.
    for (const Samples& out : outs) EXPECT_EQ(out, outs[0]);
    return outs[0];
}

// Each entry takes a stream and a channel count and returns interleaved samples, so one loop can
// compare them all. A new engine needs only a row here to join the tests that use the table.
const struct {
    const char* name;
    Samples (*run)(const Bytes&, int);
} kEngines[] = {{"decodeHevag", decode},
                {"portable channels", viaPortableChannels},
                {"job lanes, one stream", viaJobs<detail::runHevagJobs, 1>},
                {"job lanes, three streams", viaJobs<detail::runHevagJobs, 3>},
                {"portable jobs", viaJobs<detail::runHevagJobsPortable, 3>}};

TEST(Hevag, RunawayHistorySaturatesInEveryEngine) {
    const Bytes mono = runawayStream(40);
    const Samples expected = reference(mono, 1, false);
    // The stream does leave the range: its later samples sit at the clamps.
    EXPECT_TRUE(std::any_of(expected.begin() + 28 * 11, expected.end(), [](std::int16_t v) { return v == -32768; }));
    for (const int channels : {1, 2, 3}) {
        // Every channel carries the same mono stream, so output sample i must equal mono sample i
        // / channels: with three channels, samples 3, 4 and 5 all equal mono sample 1.
        const Bytes stream = kxtest::hevag::interleave(std::vector<Bytes>(static_cast<std::size_t>(channels), mono));
        for (const auto& engine : kEngines) {
            const Samples out = engine.run(stream, channels);
            ASSERT_EQ(out.size(), expected.size() * static_cast<std::size_t>(channels)) << engine.name;
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], expected[i / static_cast<std::size_t>(channels)])
                    << engine.name << ", " << channels << " ch, sample " << i;
            }
        }
    }
}

// Streams shaped like real sound effects (one continuous run per channel,
// silent frames only at the end) decode in every engine exactly as the plain
// one-sample-at-a-time decoder decodes them.
TEST(Hevag, EncodedSoundsDecodeLikeThePlainDecoder) {
    for (const int channels : {1, 2, 3}) {
        const Bytes stream = kxtest::hevag::soundEffect(12000, channels, 40 + static_cast<std::uint32_t>(channels));
        Samples plain(hevagSampleCount(stream.size(), channels));
        kxtest::hevag::plainDecode(stream.data(), stream.size(), channels, plain.data());
        // Checking the plain decoder against the reference first makes a failure in the engine
        // loop point to the engine and not to the yardstick.
        EXPECT_EQ(plain, reference(stream, channels, false)) << channels << " ch";
        for (const auto& engine : kEngines) EXPECT_EQ(engine.run(stream, channels), plain) << engine.name << ", " << channels << " ch";
    }
}

TEST(Hevag, EncodedToneDecodesCloseToTheSignal) {
    std::vector<float> tone(9600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 12000.0f * std::sin(static_cast<float>(i) * 0.0575f);  // 440 Hz
    const Bytes stream = kxtest::hevag::encode(tone, 2);
    const Samples out = decode(stream, 1);
    // The 9600 samples round up to 343 frames and the two silent frames make 345, so 9660 samples
    // come out.
    ASSERT_EQ(out.size(), (tone.size() + 2 * 28 + 27) / 28 * 28);
    double signal = 0.0, noise = 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        signal += static_cast<double>(tone[i]) * tone[i];
        noise += (out[i] - static_cast<double>(tone[i])) * (out[i] - static_cast<double>(tone[i]));
    }
    // 40 dB means that the squared error is below one ten-thousandth of the squared signal. The
    // sums cover only the tone, not the padding after it.
    EXPECT_GT(10.0 * std::log10(signal / noise), 40.0) << "signal to noise, dB";
    EXPECT_TRUE(std::all_of(out.end() - 56, out.end(), [](std::int16_t v) { return v == 0; })) << "silent tail";
}

// The bank decodes its sounds across vector lanes into one block of storage:
// each clip holds exactly the plain decoder's samples, little-endian. The
// banks: a few sounds of growing length (a block of small pages) and 300 short
// effects (a block of several MiB, mapped for huge pages on Linux).
TEST(Hevag, BankOfEncodedSoundsDecodesLikeThePlainDecoder) {
    kxtest::SblkWriter growing;
    for (std::uint32_t i = 0; i < 24; ++i) {
        const bool stereo = i % 3 == 0;
        // Every third sound is stereo, written as 3; the check below turns mode 3 into two
        // channels. Lengths grow by 700 with each sound, so lanes run out at different times.
        growing.addSound({196, 0, stereo ? 3u : 0u, kxtest::hevag::soundEffect(1000 + 700 * i, stereo ? 2 : 1, i)});
    }
    const struct {
        const char* name;
        kxtest::SblkWriter bank;
        // Guards the test's own premise: if the second bank shrank below 4 MiB it would no longer
        // exercise a large block. Zero turns the check off.
        std::size_t atLeast;  // bytes of samples in all
    } rows[] = {{"24 sounds", growing, 0}, {"300 short effects", kxtest::hevag::shortEffectBank(), std::size_t{4} << 20}};
    for (const auto& row : rows) {
        const Bytes image = row.bank.build();
        std::vector<SoundEffect> effects;
        Failure failure;
        ASSERT_TRUE(readSblkBank(image.data(), image.size(), effects, &failure)) << row.name << ": " << failure.message;
        ASSERT_EQ(effects.size(), row.bank.waves.size()) << row.name;
        std::size_t total = 0;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            const kxtest::WaveSpec& wave = row.bank.waves[i];
            const int channels = wave.mode == 3 ? 2 : 1;
            Samples plain(hevagSampleCount(wave.frames.size(), channels));
            kxtest::hevag::plainDecode(wave.frames.data(), wave.frames.size(), channels, plain.data());
            Bytes bytes;
            for (const std::int16_t v : plain) {
                // Splitting each sample by arithmetic gives the low byte first on any host, where
                // copying its memory would follow the host's own order.
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
            }
            ASSERT_EQ(effects[i].channelCount, channels) << row.name << ", sound " << i;
            // The std::equal call below reads as many bytes from the clip as the expected vector
            // holds, so the sizes must be known to match before it runs.
            ASSERT_EQ(effects[i].samples.size(), bytes.size()) << row.name << ", sound " << i;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), effects[i].samples.begin())) << row.name << ", sound " << i;
            // All clips must be views into one block; separate storage per clip would fail here
            // even with the right samples.
            EXPECT_TRUE(effects[i].samples.sharesStorageWith(effects[0].samples)) << row.name << ", sound " << i;
            total += bytes.size();
        }
        EXPECT_GE(total, row.atLeast) << row.name;
    }
}

TEST(Hevag, OutOfRangePredictionsAndSumsSaturate) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const auto& row4 = hevagCoefficients[4];  // 1.90625, -0.9375
    EXPECT_EQ(detail::hevagPredict(row4, kMax, 0, 0, 0), kMax);
    EXPECT_EQ(detail::hevagPredict(row4, kMin, 0, 0, 0), kMin);
    // The product is -0.9375 * -2^31, which float holds exactly and which still lies below the
    // 32-bit limit.
    EXPECT_EQ(detail::hevagPredict(row4, 0, kMin, 0, 0), 2013265920);  // in range: exact
    EXPECT_EQ(detail::hevagPredict(row4, 1000, 1000, 0, 0), 968);
    EXPECT_EQ(detail::hevagPredict(row4, -1000, -1000, 0, 0), -968);  // toward zero
    EXPECT_EQ(detail::hevagSum(kMax, 7, 0), kMax);
    EXPECT_EQ(detail::hevagSum(kMin, -8, 0), kMin);
    // 7 * 4096 is 28672, so this sum lands exactly on the maximum without being clamped.
    EXPECT_EQ(detail::hevagSum(kMax - 28672, 7, 0), kMax);
    EXPECT_EQ(detail::hevagSum(100, -8, 3), 100 - 4096);
}

}  // namespace

namespace {

// Both engines decode the same jobs to the same samples: many streams with
// silent frames spread through them, so that lanes start and finish at
// different frames.
TEST(HevagEngines, VectorAndPortableEnginesAgree) {
    std::mt19937 rng(31);
    std::vector<Bytes> streams;
    std::vector<int> channelCounts;
    for (int i = 0; i < 23; ++i) {
        // Lengths run from 1 to 90 frames. A stream may have fewer frames than channels, and then
        // it has no samples at all, a case both engines must accept.
        streams.push_back(randomFrames(rng, 1 + rng() % 90, true));
        channelCounts.push_back(1 + static_cast<int>(rng() % 3));
    }
    // Both lists have their final length before jobs are added, and each vector is sized just
    // before its address is taken, so the addresses stay valid until the engines run.
    std::vector<Samples> vectorOut(streams.size()), portableOut(streams.size());
    std::vector<kxport::sound::detail::HevagJob> vectorJobs, portableJobs;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::size_t n = hevagSampleCount(streams[i].size(), channelCounts[i]);
        vectorOut[i].assign(n, 77);
        portableOut[i].assign(n, 77);
        kxport::sound::detail::addHevagJobs(streams[i].data(), streams[i].size(), channelCounts[i],
                                    reinterpret_cast<std::uint8_t*>(vectorOut[i].data()), vectorJobs);
        kxport::sound::detail::addHevagJobs(streams[i].data(), streams[i].size(), channelCounts[i],
                                    reinterpret_cast<std::uint8_t*>(portableOut[i].data()), portableJobs);
    }
    kxport::sound::detail::runHevagJobs(vectorJobs);
    kxport::sound::detail::runHevagJobsPortable(portableJobs);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(vectorOut[i], portableOut[i]) << "stream " << i;
        // Agreement between the engines would not reveal a mistake they share, so one of them is
        // also held to the reference.
        EXPECT_EQ(vectorOut[i], reference(streams[i], channelCounts[i], false)) << "stream " << i;
    }
}

}  // namespace
