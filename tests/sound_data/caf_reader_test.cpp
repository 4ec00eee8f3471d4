/*
 * Builds CAF images byte by byte in memory, runs them through the reader and checks the result,
 * the clip and the error text. The chunk writers take and return the same byte writer, so nested
 * calls append from the inside out: data(desc(w, rate), s) puts desc first, desc(data(w, s), rate)
 * puts data first. A wrapper runs the reader and also checks that the failure kind agrees with the
 * returned result. It keeps the clip after a failure too, because some tests pin down what a
 * failed read leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <string>

#include "byte_writer.h"
#include "kxport/sound_data/caf_clip.h"

namespace {

using kxtest::ByteWriter;
using kxtest::Bytes;
using namespace kxport::sound;

// A CAF "desc" chunk with the given rate, format and flags, 16 bits mono by default.
ByteWriter& desc(ByteWriter& w, double rate, const char* format = "lpcm", std::uint32_t flags = 2,
                 std::uint32_t channels = 1, std::uint32_t bits = 16, std::uint64_t bodyLength = 32) {
    // The fixed fields fill 32 bytes: 8 for the rate, 4 for the format and five 4-byte numbers.
    // bodyLength is unsigned and must be at least 32, or the padding count on the next line wraps;
    // the tests write shorter bodies by hand.
    w.tag("desc").be(bodyLength, 8).f64be(rate).tag(format).be(flags, 4).be(2, 4).be(1, 4).be(channels, 4).be(bits, 4);
    return w.zeros(bodyLength - 32);
}

// The stated size includes the four-byte field ahead of the samples, so six sample bytes give a
// size of 10.
ByteWriter& data(ByteWriter& w, const Bytes& samples) {
    return w.tag("data").be(4 + samples.size(), 8).be(0, 4).raw(samples);
}

// The header takes eight bytes, so the first chunk starts at offset 8; the truncated images below
// depend on that.
ByteWriter caff() {
    ByteWriter w;
    w.tag("caff").be(1, 2).be(0, 2);
    return w;
}

struct Read {
    bool ok;
    std::string error;
    SoundEffect clip;
};

Read read(const Bytes& bytes) {
    Read r;
    Failure failure;
    r.ok = readCafClip(bytes.data(), bytes.size(), r.clip, &failure);
    r.error = failure.message;
    EXPECT_EQ(failure.kind, r.ok ? FailureKind::none : FailureKind::badData);
    return r;
}

// Six bytes make three 16-bit mono frames but only one and a half 16-bit stereo frames; all six
// are expected back in both cases.
const Bytes kSamples = {1, 2, 3, 4, 5, 6};

TEST(CafReader, ReadsDescAndDataInEitherOrder) {
    ByteWriter descFirst = caff();
    data(desc(descFirst, 44100.0, "lpcm", 0, 2, 16), kSamples);
    ByteWriter dataFirst = caff();
    desc(data(dataFirst, kSamples), 44100.0, "lpcm", 0, 2, 16);
    for (const Bytes* image : {&descFirst.bytes, &dataFirst.bytes}) {
        const Read r = read(*image);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.clip.sampleRate, 44100);
        EXPECT_EQ(r.clip.channelCount, 2);
        EXPECT_EQ(r.clip.bitsPerSample, 16);
        EXPECT_FALSE(r.clip.isFloat);
        EXPECT_TRUE(r.clip.bigEndian);
        EXPECT_EQ(r.clip.samples, kSamples);
    }
}

// The expected values fit adding 0.5 and then cutting toward zero: -3.7 becomes -3.2 and gives -3,
// not -4. The same step decides the limits: 2147483647.5 becomes 2147483648, one too large, and
// gives 0.
TEST(CafReader, SampleRateRoundsToTheNearestHertz) {
    const struct {
        double rate;
        std::int32_t expected;
    } rows[] = {
        {22050.0, 22050},
        {44099.5, 44100},
        {8000.4, 8000},
        {-3.7, -3},
        // Values with no 32-bit integer near them are stored as 0.
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {2147483647.4, 2147483647},
        {2147483647.5, 0},
        {-2147483648.0, -2147483647},
        {1e300, 0},
    };
    for (const auto& row : rows) {
        ByteWriter w = caff();
        data(desc(w, row.rate), kSamples);
        const Read r = read(w.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.clip.sampleRate, row.expected) << "rate " << row.rate;
    }
}

// Bit 0 selects float and bit 1 little-endian. The last row sets all the other bits and must read
// like flags 0.
TEST(CafReader, FormatFlags) {
    const struct {
        std::uint32_t flags;
        bool isFloat;
        bool bigEndian;
    } rows[] = {{0, false, true}, {1, true, true}, {2, false, false}, {3, true, false}, {0xFFFFFFFC, false, true}};
    for (const auto& row : rows) {
        ByteWriter w = caff();
        data(desc(w, 48000.0, "lpcm", row.flags), kSamples);
        const Read r = read(w.bytes);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.clip.isFloat, row.isFloat) << "flags " << row.flags;
        EXPECT_EQ(r.clip.bigEndian, row.bigEndian) << "flags " << row.flags;
    }
}

// The valid image is 74 bytes: 8 of header, 44 of desc and 22 of data. Cut at 19 bytes, the 11
// left after the header cannot hold a 12-byte chunk header, so chunks are missing. Cut at 20, the
// desc header is whole but its 32-byte body is absent, so the chunk runs past the end.
TEST(CafReader, Failures) {
    ByteWriter good = caff();
    data(desc(good, 22050.0), kSamples);

    // A 31-byte desc body is skipped like any other chunk.
    ByteWriter skippedDesc = caff();
    skippedDesc.tag("desc").be(31, 8).zeros(31);
    data(skippedDesc, kSamples);

    ByteWriter notPcm = caff();
    data(desc(notPcm, 22050.0, "aac "), kSamples);
    ByteWriter trailingPastEnd = good;
    trailingPastEnd.tag("free").be(100, 8).zeros(10);
    ByteWriter allOnes = caff();
    // A size of all ones gets no special meaning here: it must fail as a length that runs past the
    // end.
    desc(allOnes, 22050.0).tag("data").be(~0ull, 8).be(0, 4).raw(kSamples);
    ByteWriter onlyData = caff();
    data(onlyData, kSamples);
    ByteWriter shortData = caff();
    // Three bytes cannot hold the four-byte field that precedes the samples, so this chunk does
    // not count as data.
    desc(shortData, 22050.0).tag("data").be(3, 8).zeros(3);
    Bytes notCaf = good.bytes;
    notCaf[0] = 'C';

    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } rows[] = {
        {"7 bytes", Bytes(good.bytes.begin(), good.bytes.begin() + 7), kCafNotCaf},
        {"wrong mark", notCaf, kCafNotCaf},
        {"19 bytes", Bytes(good.bytes.begin(), good.bytes.begin() + 19), kCafMissingChunk},
        {"only the file header and 12 bytes", Bytes(good.bytes.begin(), good.bytes.begin() + 20), kCafChunkPastEnd},
        {"31-byte desc skipped", skippedDesc.bytes, kCafMissingChunk},
        {"not lpcm", notPcm.bytes, kCafNotLinearPcm},
        {"chunk past the end after good chunks", trailingPastEnd.bytes, kCafChunkPastEnd},
        {"data size of all ones", allOnes.bytes, kCafChunkPastEnd},
        {"no desc", onlyData.bytes, kCafMissingChunk},
        {"3-byte data skipped", shortData.bytes, kCafMissingChunk},
    };
    for (const auto& row : rows) {
        const Read r = read(row.bytes);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.error) << row.name;
    }
}

TEST(CafReader, FailureKeepsWhatWasReadBefore) {
    ByteWriter trailing = caff();
    // The free chunk states 100 bytes and holds none, so the read fails only after both good
    // chunks were stored.
    data(desc(trailing, 32000.0, "lpcm", 0, 2, 8), kSamples).tag("free").be(100, 8);
    Read r = read(trailing.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.clip.sampleRate, 32000);
    EXPECT_EQ(r.clip.bitsPerSample, 8);
    EXPECT_EQ(r.clip.samples, kSamples);

    // data then a non-lpcm desc: the samples stay, the format stays default.
    ByteWriter dataThenAac = caff();
    desc(data(dataThenAac, kSamples), 48000.0, "aac ");
    r = read(dataThenAac.bytes);
    EXPECT_EQ(r.error, kCafNotLinearPcm);
    EXPECT_EQ(r.clip.samples, kSamples);
    EXPECT_EQ(r.clip.sampleRate, 22050);

    // A skipped short desc leaves the samples at the default format.
    ByteWriter skipped = caff();
    skipped.tag("desc").be(31, 8).zeros(31);
    data(skipped, kSamples);
    r = read(skipped.bytes);
    EXPECT_EQ(r.error, kCafMissingChunk);
    EXPECT_EQ(r.clip.samples, kSamples);
    EXPECT_EQ(r.clip.bitsPerSample, 16);
}

TEST(CafReader, LaterChunksOverwriteAndShortTailsAreIgnored) {
    ByteWriter w = caff();
    // The file order is desc at 8000, data {9, 9}, desc at 16000, then kSamples. The 11 zero bytes
    // are one short of a chunk header.
    data(desc(data(desc(w, 8000.0), {9, 9}), 16000.0), kSamples).zeros(11);
    SoundEffect clip;
    EXPECT_TRUE(readCafClip(w.bytes.data(), w.bytes.size(), clip));  // no message wanted
    EXPECT_EQ(clip.sampleRate, 16000);
    EXPECT_EQ(clip.samples, kSamples);
}

TEST(CafReader, EveryPrefixOfAValidClipFailsCleanly) {
    ByteWriter w = caff();
    data(desc(w, 22050.0), kSamples);
    // The full length is left out because it is valid. Any shorter cut loses part of data, the
    // last chunk: 52 to 63 bytes leave it without a whole header, 64 to 73 leave its body short.
    for (std::size_t n = 0; n < w.bytes.size(); ++n) {
        // A fresh heap copy of exactly n bytes lets the address sanitizer see the bound.
        const auto prefix = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
        std::copy_n(w.bytes.begin(), n, prefix.get());
        SoundEffect clip;
        Failure failure;
        EXPECT_FALSE(readCafClip(prefix.get(), n, clip, &failure)) << n;
        EXPECT_EQ(failure.kind, FailureKind::badData) << n;
        EXPECT_STRNE(failure.message, "") << n;
    }
}

}  // namespace
