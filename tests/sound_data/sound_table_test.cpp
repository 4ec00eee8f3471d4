/*
 * Checks how an image that starts with a table of 8-byte entries, each an offset and a length,
 * becomes a list of clips. The in-memory tests build an image, pass it to parseSoundTable and
 * compare the clips, the Failure and the notes kept for entries that gave no full clip. The folder
 * tests write sndeff.bin and go through loadSoundTable, which puts the file's path in front of the
 * message. The load budget and the asset reader outlive a single call, so the tests that change
 * them run in a fixture that puts them back.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL_error.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "caf_image.h"
#include "sdl_log_capture.h"
#include "clip_checks.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using kxtest::cafImage;
using kxtest::tableImage;
using namespace kxport::sound;

using kxtest::isDefaultClip;

bool parse(const Bytes& image, std::vector<SoundEffect>& effects) {
    return parseSoundTable(image.data(), image.size(), effects);
}

using Notes = std::vector<std::pair<std::uint32_t, std::string>>;

// Parses the image again into a list it throws away and turns the notes into pairs, so a test can
// compare index and text with one ==. The reasons become std::string, which compares their
// characters and not their addresses.
Notes notesOf(const Bytes& image) {
    std::vector<SoundEffect> effects;
    std::vector<EntryNote> notes;
    EXPECT_TRUE(parseSoundTable(image.data(), image.size(), effects, nullptr, &notes));
    Notes out;
    for (const EntryNote& note : notes) out.emplace_back(note.index, note.reason);
    return out;
}

// The first field does two jobs: it is the offset of entry 0's clip and, because clips start right
// after the table, the table's length T. Here 2048 / 8 gives 256 entries, and all but the first
// stay zero.
TEST(SoundTable, OneCafClipAnd255EmptyEntries) {
    const Bytes clip = cafImage(Bytes(100, 7));
    Bytes image(2048, 0);
    image[0] = 0x00;
    image[1] = 0x08;  // T = 2048
    // Only the lowest byte of the length is written, so the clip image has to stay below 256
    // bytes; a longer one would need image[5] too.
    image[4] = static_cast<std::uint8_t>(clip.size());
    image.insert(image.end(), clip.begin(), clip.end());
    std::vector<SoundEffect> effects;
    ASSERT_TRUE(parse(image, effects));
    ASSERT_EQ(effects.size(), 256u);
    EXPECT_EQ(effects[0].samples, Bytes(100, 7));
    for (std::size_t i = 1; i < effects.size(); ++i) EXPECT_TRUE(isDefaultClip(effects[i])) << i;
}

// T has to be a nonzero multiple of 8, lie within the file and give at most 4096 entries: 32768 /
// 8 = 4096 passes, 32776 / 8 = 4097 does not. The 7-byte row also has T beyond its end, yet the
// expected reason is the short file, so that check has to come first.
TEST(SoundTable, TableLengthRules) {
    const struct {
        const char* name;
        std::uint32_t tableBytes;
        std::size_t fileBytes;
        bool ok;
        std::size_t clips;
        const char* reason;
    } rows[] = {
        {"32768 accepted", 32768, 32768, true, 4096, ""},
        {"32776 rejected", 32776, 32776, false, 0, kTableTooManyEntries},
        {"T equal to the file length", 16, 16, true, 2, ""},
        {"T beyond the file", 24, 16, false, 0, kTablePastEnd},
        {"T = 12", 12, 64, false, 0, kTableBadLength},
        {"T = 4", 4, 64, false, 0, kTableBadLength},
        {"T = 0", 0, 64, false, 0, kTableBadLength},
        {"7-byte file", 8, 7, false, 0, kTableTooShort},
    };
    for (const auto& row : rows) {
        Bytes image(row.fileBytes, 0);
        // Writes T low byte first: 32776 is 0x8008 and becomes 08 80 00 00. The second condition
        // keeps the loop inside an image of fewer than four bytes.
        for (int i = 0; i < 4 && static_cast<std::size_t>(i) < image.size(); ++i) {
            image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(row.tableBytes >> (8 * i));
        }
        std::vector<SoundEffect> effects;
        Failure failure;
        EXPECT_EQ(parseSoundTable(image.data(), image.size(), effects, &failure), row.ok) << row.name;
        EXPECT_EQ(effects.size(), row.clips) << row.name;
        EXPECT_EQ(failure.kind, row.ok ? FailureKind::none : FailureKind::badData) << row.name;
        EXPECT_STREQ(failure.message, row.reason) << row.name;
        // SDL keeps its last error text until it is replaced or cleared, so after an accepted row
        // it may still be the text of an earlier rejected one. It is compared for rejected rows
        // only.
        if (!row.ok) {
            EXPECT_STREQ(SDL_GetError(), row.reason) << row.name;
        }
    }
}

// Raw clips are cut down to whole 2-byte samples: 5 bytes give 4, 3 give 2, and 1 leaves nothing,
// so that entry becomes a default clip. An entry that cannot be used keeps its place in the list,
// so later clips keep their numbers.
TEST(SoundTable, EntriesBecomeCafRawOrDefaultClips) {
    // Table of 8 entries (64 bytes); clip bytes from 64 on.
    const Bytes caf = cafImage({1, 2, 3, 4}, 44100.0, 0, 2, 16);
    Bytes payload = caf;                                 // at 64
    const std::uint32_t raw5 = 64 + static_cast<std::uint32_t>(caf.size());
    payload.insert(payload.end(), {10, 11, 12, 13, 14});  // raw 5 bytes
    // One past the last byte of the image. Entry 5 ends at raw5 + 6 = end + 1 and is refused,
    // while entry 7 ends at end itself and is accepted.
    const std::uint32_t end = raw5 + 5;
    const Bytes image = tableImage({{64, static_cast<std::uint32_t>(caf.size())},  // 0: CAF
                                    {raw5, 5},                                    // 1: raw, 4 bytes of samples
                                    {raw5, 3},                                    // 2: raw, 2 bytes
                                    {raw5, 1},                                    // 3: too short: default
                                    {8, 16},                                      // 4: inside the table: default
                                    {raw5, 6},                                    // 5: one byte past the end: default
                                    {0, 0},                                       // 6: empty: default
                                    {end - 2, 2}},                                // 7: ends exactly at the end
                                   payload);
    std::vector<SoundEffect> effects;
    ASSERT_TRUE(parse(image, effects));
    ASSERT_EQ(effects.size(), 8u);
    EXPECT_EQ(effects[0].sampleRate, 44100);
    EXPECT_EQ(effects[0].channelCount, 2);
    EXPECT_TRUE(effects[0].bigEndian);
    EXPECT_EQ(effects[0].samples, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(effects[1].samples, (Bytes{10, 11, 12, 13}));
    EXPECT_EQ(effects[1].sampleRate, 22050);
    EXPECT_EQ(effects[2].samples, (Bytes{10, 11}));
    for (std::size_t i : {3u, 4u, 5u, 6u}) EXPECT_TRUE(isDefaultClip(effects[i])) << i;
    EXPECT_EQ(effects[7].samples, (Bytes{13, 14}));
    // Only entries that became default clips leave a note. Dropping the odd last byte of entries 1
    // and 2 is not reported.
    EXPECT_EQ(notesOf(image), (Notes{{3, kTableEntryTooShort},
                                     {4, kTableEntryInsideTable},
                                     {5, kTableEntryPastEnd},
                                     {6, kTableEntryEmpty}}));
}

TEST(SoundTable, BrokenCafClipKeepsWhatWasReadAndItsNumber) {
    Bytes caf = cafImage({5, 6}, 8000.0);
    // A chunk header is a four-letter type and an eight-byte big-endian size. This one declares 99
    // bytes with none behind it, after the samples have already been read.
    caf.insert(caf.end(), {'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 99});  // declares more than remains
    Bytes notPcm = cafImage({1, 1});
    // Skips the 8-byte file header, the 12-byte chunk header and the 8-byte sample rate to reach
    // the first letter of the format identifier at byte 28.
    notPcm[8 + 12 + 8] = 'x';  // format identifier
    Bytes payload = caf;
    payload.insert(payload.end(), notPcm.begin(), notPcm.end());
    const auto cafBytes = static_cast<std::uint32_t>(caf.size());
    const Bytes image = tableImage({{24, cafBytes}, {24 + cafBytes, static_cast<std::uint32_t>(notPcm.size())}, {0, 0}}, payload);
    std::vector<SoundEffect> effects;
    ASSERT_TRUE(parse(image, effects));
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0].sampleRate, 8000);
    EXPECT_EQ(effects[0].samples, (Bytes{5, 6}));
    EXPECT_TRUE(isDefaultClip(effects[1]));
    // The reasons are the CAF reader's own; entry 0 was read in part.
    EXPECT_EQ(notesOf(image), (Notes{{0, kCafChunkPastEnd}, {1, kCafNotLinearPcm}, {2, kTableEntryEmpty}}));
}

// The two clips already in the list stay, and the single empty entry (T = 8) adds a default clip,
// so the size is 3.
TEST(SoundTable, AppendsToTheListItIsGiven) {
    std::vector<SoundEffect> effects(2);
    ASSERT_TRUE(parse(tableImage({{8, 0}}, {}), effects));
    EXPECT_EQ(effects.size(), 3u);
}

// T is 16: prefixes of 0 to 7 bytes are too short, 8 to 15 cut the table, and from 16 on the parse
// succeeds with both entries. Entry 0 has samples only in the full image, since in a shorter one
// its length reaches past the end.
TEST(SoundTable, EveryPrefixFailsOrYieldsTheTableCount) {
    const Bytes caf = cafImage({1, 2, 3, 4});
    const Bytes image = tableImage({{16, static_cast<std::uint32_t>(caf.size())}, {0, 0}}, caf);
    for (std::size_t n = 0; n <= image.size(); ++n) {
        // A heap block of exactly n bytes lets a memory checker notice a read past the prefix,
        // which a view into the full image would hide.
        const auto prefix = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
        std::copy_n(image.begin(), n, prefix.get());
        std::vector<SoundEffect> effects;
        const bool ok = parseSoundTable(prefix.get(), n, effects);
        EXPECT_EQ(ok, n >= 16) << n;
        EXPECT_EQ(effects.size(), ok ? 2u : 0u) << n;
        if (ok) {
            EXPECT_EQ(effects[0].samples.empty(), n < image.size()) << n;
        }
    }
}

TEST(SoundTable, LoadsFromAFolder) {
    kxtest::TempFolder folder;
    std::vector<SoundEffect> effects;
    Failure failure;
    kxtest::SdlLogCapture log;
    EXPECT_FALSE(loadSoundTable(folder.path(), effects, &failure));
    EXPECT_TRUE(effects.empty());
    // Silent, but the caller learns which file could not be read.
    EXPECT_TRUE(log.soundLines().empty());
    EXPECT_EQ(failure.kind, FailureKind::unreadable);
    EXPECT_EQ(std::string(failure.message), folder.file("sndeff.bin") + ": " + kAssetCannotOpen);
    EXPECT_STREQ(SDL_GetError(), failure.message);

    // Eight bytes are enough to pass the length check, so it is T = 4 that makes this load fail.
    folder.write("sndeff.bin", Bytes{4, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(loadSoundTable(folder.path(), effects, &failure));
    EXPECT_EQ(failure.kind, FailureKind::badData);
    EXPECT_EQ(std::string(failure.message), folder.file("sndeff.bin") + ": " + kTableBadLength);
    EXPECT_TRUE(log.soundLines().empty());
    folder.write("sndeff.bin", tableImage({{8, 0}}, {}));
    EXPECT_TRUE(loadSoundTable(folder.path(), effects));
    EXPECT_EQ(effects.size(), 1u);
}

// Every clip is a view into one shared copy of the file: entries that name the
// same bytes, raw or CAF, hold them once, and copies of a clip share them.
TEST(SoundTable, ClipsShareTheBytesTheyName) {
    const Bytes caf = cafImage(Bytes{1, 2, 3, 4, 5, 6});
    const auto cafLength = static_cast<std::uint32_t>(caf.size());
    // Five entries make a 40-byte table, so the CAF image starts at 40 and the raw bytes 1, 2, 3,
    // 4 follow it. The last entry starts two bytes into them.
    const Bytes image = tableImage({{40, cafLength}, {40, cafLength}, {40 + cafLength, 4}, {40 + cafLength, 4}, {42 + cafLength, 2}},
                                   kxtest::ByteWriter{}.raw(caf).le(0x04030201, 4).bytes);
    std::vector<SoundEffect> effects;
    ASSERT_TRUE(parse(image, effects));
    ASSERT_EQ(effects.size(), 5u);
    EXPECT_EQ(effects[0].samples, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(effects[1].samples.data(), effects[0].samples.data());
    EXPECT_EQ(effects[2].samples, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(effects[3].samples.data(), effects[2].samples.data());
    EXPECT_EQ(effects[4].samples.data(), effects[2].samples.data() + 2);  // a stretch inside another clip
    // A raw clip and a CAF clip share storage as well, because both point into the one copy of the
    // file.
    EXPECT_TRUE(effects[4].samples.sharesStorageWith(effects[0].samples));
    const SoundEffect copy = effects[0];
    EXPECT_EQ(copy.samples.data(), effects[0].samples.data());
}

// TearDown runs even when an ASSERT ends a test early, so neither a tiny budget nor a throwing
// reader reaches the next test.
class SoundTableBudget : public ::testing::Test {
protected:
    void TearDown() override {
        setLoadBudget(kDefaultLoadBudget);
        removeAssetReader();
    }
};

// The table keeps the file, once: beyond the budget it appends nothing and
// says so; within it every entry is there. A throwing reader fails the load.
TEST_F(SoundTableBudget, FileAgainstTheBudgetAndAThrowingReader) {
    const Bytes image = tableImage({{16, 4}, {16, 4}}, Bytes{1, 2, 3, 4});
    kxtest::TempFolder folder;
    folder.write("sndeff.bin", image);
    std::vector<SoundEffect> effects(1);

    // A budget equal to the file's size is still enough, and one byte less is not. The two entries
    // name the same four bytes, and neither adds to the count.
    setLoadBudget(image.size());
    EXPECT_TRUE(loadSoundTable(folder.path(), effects));
    EXPECT_EQ(effects.size(), 3u);

    setLoadBudget(image.size() - 1);
    kxtest::SdlLogCapture log;
    Failure failure;
    EXPECT_FALSE(loadSoundTable(folder.path(), effects, &failure));
    EXPECT_EQ(failure.kind, FailureKind::overBudget);
    // The budget also holds for an image already in memory. This call logs nothing and its message
    // has no path, so the capture below holds only the line from loadSoundTable.
    EXPECT_FALSE(parseSoundTable(image.data(), image.size(), effects, &failure));
    EXPECT_EQ(failure.kind, FailureKind::overBudget);
    EXPECT_STREQ(failure.message, kLoadOverBudget);
    EXPECT_EQ(effects.size(), 3u);
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::warnAudio(folder.file("sndeff.bin") + ": over the load budget")});

    // With the budget back at its default, the reader is the only thing left that can fail.
    // sndeff.bin is still on disk, but the load does not fall back to it, and a bad_alloc thrown
    // by the reader counts as unreadable, not as out of memory.
    setLoadBudget(kDefaultLoadBudget);
    installAssetReader(folder.path(), [](const std::string&, Bytes&) -> bool { throw std::bad_alloc(); });
    EXPECT_FALSE(loadSoundTable(folder.path(), effects, &failure));
    EXPECT_EQ(effects.size(), 3u);
    EXPECT_EQ(failure.kind, FailureKind::unreadable);
    EXPECT_EQ(std::string(failure.message), folder.file("sndeff.bin") + ": " + kAssetReaderThrew);
}

}  // namespace
