// The CAF and sound table writers: their images against independently built
// ones (caf_image.h), and read back by the readers beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "caf_image.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"

namespace {

using kxtest::Bytes;
using namespace kxport::sound;

// The flags are spelled out beside the format rather than derived from it, so a writer that sets
// the wrong bits cannot agree with itself. Bit 1 marks float and bit 2 little-endian:
// little-endian float is 3, big-endian integer 0.
struct FormatCase {
    const char* name;
    CafFormat format;
    std::uint32_t flags;  // as the desc chunk holds them
};

const FormatCase kFormats[] = {
    {"16-bit mono little-endian", {22050.0, 1, 16, false, false}, 2},
    {"8-bit stereo little-endian", {11025.0, 2, 8, false, false}, 2},
    {"16-bit stereo big-endian", {48000.0, 2, 16, false, true}, 0},
    {"32-bit float mono little-endian", {44100.0, 1, 32, true, false}, 3},
};

TEST(CafWriter, ClipIsTheLayoutTheReaderReadsBack) {
    // Eight bytes make whole sample frames in every format of the table: four frames at 2 bytes
    // each, or two at 4.
    const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        Bytes clip{9, 9};  // replaced, not appended to
        ASSERT_TRUE(writeCafClip(c.format, samples.data(), samples.size(), clip));
        // Comparing with a separately built image first catches a mistake that writer and reader
        // share, which the round trip below would let through.
        EXPECT_EQ(clip, kxtest::cafImage(samples, c.format.sampleRate, c.flags, c.format.channels, c.format.bits));

        SoundEffect read;
        ASSERT_TRUE(readCafClip(clip.data(), clip.size(), read));
        EXPECT_EQ(read.sampleRate, static_cast<std::int32_t>(c.format.sampleRate));
        EXPECT_EQ(read.channelCount, static_cast<std::int32_t>(c.format.channels));
        EXPECT_EQ(read.bitsPerSample, static_cast<std::int32_t>(c.format.bits));
        EXPECT_EQ(read.isFloat, c.format.isFloat);
        EXPECT_EQ(read.bigEndian, c.format.bigEndian);
        EXPECT_EQ(read.samples, samples);

        Bytes header;
        // The header writer gets only the sample byte count, yet must produce exactly the bytes
        // that open the full clip.
        ASSERT_TRUE(writeCafHeader(c.format, samples.size(), header));
        ASSERT_EQ(header.size(), kCafHeaderBytes);
        EXPECT_EQ(header, Bytes(clip.begin(), clip.begin() + kCafHeaderBytes));
    }
}

TEST(SoundTableWriter, EntriesShareClipsAndEmptyEntriesReadAsDefaults) {
    const Bytes samples = {1, 0, 2, 0};
    Bytes caf;
    ASSERT_TRUE(writeCafClip(CafFormat{}, samples.data(), samples.size(), caf));
    // Bytes without a CAF header: the reader is expected to hand them back whole as samples.
    const Bytes raw = {7, 0, 8, 0, 9, 0};
    const std::vector<Bytes> clips = {caf, raw};
    // Each entry names a clip by its position in `clips`. Five entries of 8 bytes make a 40-byte
    // table, so clip 0 starts at 40 and clip 1 at 40 + cafLength.
    const std::vector<std::size_t> entries = {kSoundTableNoClip, 0, kSoundTableNoClip, 1, 0};
    const auto cafLength = static_cast<std::uint32_t>(caf.size());
    Bytes payload = caf;
    payload.insert(payload.end(), raw.begin(), raw.end());

    struct Case {
        EmptyEntry empty;
        std::uint32_t emptyOffset;  // of entry 2; entry 0 always holds the table's length
    };
    for (const Case& c : {Case{EmptyEntry::atTableEnd, 40}, Case{EmptyEntry::zero, 0}}) {
        SCOPED_TRACE(c.emptyOffset);
        Bytes image;
        ASSERT_TRUE(writeSoundTable(clips, entries, image, c.empty));
        // Entries 1 and 4 carry the same offset and length, and the payload holds that clip once.
        EXPECT_EQ(image, kxtest::tableImage({{40, 0}, {40, cafLength}, {c.emptyOffset, 0}, {40 + cafLength, 6}, {40, cafLength}},
                                            payload));

        std::vector<SoundEffect> effects;
        std::vector<EntryNote> notes;
        ASSERT_TRUE(parseSoundTable(image.data(), image.size(), effects, nullptr, &notes));
        ASSERT_EQ(effects.size(), entries.size());
        EXPECT_TRUE(effects[0].samples.empty());
        EXPECT_EQ(effects[1].samples, samples);
        EXPECT_TRUE(effects[2].samples.empty());
        EXPECT_EQ(effects[3].samples, raw);
        // Equal samples would not be enough here: the reader must recognise the repeated range and
        // share one buffer.
        EXPECT_TRUE(effects[4].samples.sharesStorageWith(effects[1].samples));
        // One note for each empty entry, 0 and 2; the repeated clip earns none.
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(std::string(notes[0].reason), kTableEntryEmpty);
        EXPECT_EQ(notes[1].index, 2u);
    }
}

TEST(SoundTableWriter, WritesAsManyEntriesAsTheReaderTakes) {
    Bytes image;
    // With no clips the image is the table alone, so this tests the entry limit apart from any
    // payload.
    ASSERT_TRUE(writeSoundTable({}, std::vector<std::size_t>(kSoundTableMaxEntries, kSoundTableNoClip), image));
    std::vector<SoundEffect> effects;
    ASSERT_TRUE(parseSoundTable(image.data(), image.size(), effects));
    EXPECT_EQ(effects.size(), kSoundTableMaxEntries);
}

TEST(SoundTableWriter, RefusesWhatTheTableCannotHold) {
    struct Case {
        std::vector<std::uint64_t> clipSizes;
        std::size_t entries;
        std::string message;
    };
    const Case cases[] = {
        {{}, 0, "a sound table holds 1 to 4096 sounds, not 0"},
        {{}, kSoundTableMaxEntries + 1, "a sound table holds 1 to 4096 sounds, not 4097"},
        {{kSoundTableMaxFileBytes - 16, 8}, 2, kTableWritePast4GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::size_t> entries(c.entries, kSoundTableNoClip);
        // Guarded because the first case has no entries, so there is no element 0 to set. In the
        // size case the second clip stays unreferenced but still counts: 16 table bytes + (limit -
        // 16) + 8 is 8 past the limit.
        if (!c.clipSizes.empty()) entries[0] = 0;
        // Starts non-empty so the check below can tell that a refusal clears the output.
        Bytes header{1};
        Failure failure;
        EXPECT_FALSE(writeSoundTableHeader(c.clipSizes, entries, header, EmptyEntry::atTableEnd, &failure));
        EXPECT_EQ(failure.kind, FailureKind::badData);
        EXPECT_EQ(std::string(failure.message), c.message);
        EXPECT_TRUE(header.empty());
    }
    // Up to the last byte a 32-bit offset reaches is allowed.
    Bytes header;
    // 16 table bytes + (limit - 16) + 0 lands exactly on the limit, with the empty second clip
    // placed at the very end.
    EXPECT_TRUE(writeSoundTableHeader({kSoundTableMaxFileBytes - 16, 0}, {0, 1}, header));
    EXPECT_EQ(header.size(), 2 * kSoundTableEntryBytes);
}

}  // namespace
