#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "byte_writer.h"
#include "kxport/sound_data/voice_index.h"
#include "temp_folder.h"

namespace {

using kxtest::ByteWriter;
using kxtest::Bytes;
using namespace kxport::sound;

Bytes bank(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries, std::size_t tail) {
    ByteWriter w;
    for (const auto& [offset, size] : entries) w.le(offset, 4).le(size, 4);
    return w.zeros(tail).bytes;
}

// Every way a bank yields no index, with the reason and whether the bank's
// place is kept (the table word passed its checks).
TEST(VoiceIndex, ReasonsForNoIndex) {
    const struct {
        const char* name;
        Bytes file;  // empty: no file at all
        FailureKind kind;
        const char* reason;
        bool placed;
    } rows[] = {
        {"no file", {}, FailureKind::unreadable, kVoiceCannotOpen, false},
        {"7 bytes", Bytes(7, 0), FailureKind::unreadable, kVoiceNoHead, false},
        {"T = 12", ByteWriter{}.le(12, 4).zeros(60).bytes, FailureKind::badData, kVoiceBadLength, false},
        {"T = 0", Bytes(64, 0), FailureKind::badData, kVoiceBadLength, false},
        {"T = the bank's size", bank({{16, 0}, {16, 0}}, 0), FailureKind::badData, kVoiceNoRoom, false},
    };
    for (const auto& row : rows) {
        kxtest::TempFolder folder;
        if (!row.file.empty()) folder.write("voicebtl.bin", row.file);
        VoiceBank index{{1, 2}};
        Failure failure;
        VoiceIndexRead read;
        EXPECT_FALSE(readVoiceIndex(folder.file("voicebtl.bin"), 0, std::nullopt, index, &failure, &read)) << row.name;
        EXPECT_EQ(index.size(), 1u) << row.name;  // untouched
        EXPECT_EQ(failure.kind, row.kind) << row.name;
        EXPECT_EQ(std::string(failure.message), folder.file("voicebtl.bin") + ": " + row.reason) << row.name;
        EXPECT_EQ(read.placed, row.placed) << row.name;
    }
}

// A table that the bank's size allows but the file does not hold: the place is
// kept, the index is not read.
TEST(VoiceIndex, TableCutShortKeepsThePlace) {
    kxtest::TempFolder folder;
    folder.write("voiceevnt.bin", ByteWriter{}.le(64, 4).zeros(20).bytes);
    VoiceBank index;
    Failure failure;
    VoiceIndexRead read;
    EXPECT_FALSE(readVoiceIndex(folder.file("voiceevnt.bin"), 0, std::int64_t{1000}, index, &failure, &read));
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(read.placed);
    EXPECT_EQ(std::string(failure.message), folder.file("voiceevnt.bin") + ": " + kVoiceCutShort);
}

// Entries past the bank's end keep their numbers with size 0, each noted.
TEST(VoiceIndex, EntriesPastTheEndAreNoted) {
    kxtest::TempFolder folder;
    // A 4-byte prefix before the bank, which is 40 bytes long.
    Bytes file{9, 9, 9, 9};
    const Bytes body = bank({{24, 16}, {24, 17}, {39, 1}}, 16);
    file.insert(file.end(), body.begin(), body.end());
    folder.write("voicebtl.bin", file);
    VoiceBank index;
    std::vector<EntryNote> notes;
    ASSERT_TRUE(readVoiceIndex(folder.file("voicebtl.bin"), 4, std::int64_t{40}, index, nullptr, nullptr, &notes));
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].size, 16u);
    EXPECT_EQ(index[1].size, 0u);
    EXPECT_EQ(index[2].size, 1u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].index, 1u);
    EXPECT_STREQ(notes[0].reason, kVoiceEntryPastEnd);
}

}  // namespace
