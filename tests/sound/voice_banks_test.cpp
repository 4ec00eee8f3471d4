/*
 * Feeds SoundSystem hand-built voice index tables in a temporary folder and checks what
 * loadVoiceBanks and loadVoiceBank leave behind. Bank 0 is read from voiceevnt.bin and bank 1 from
 * voicebtl.bin, unless a voiceLocator moves a bank to another path, offset or size. Each load
 * shows in three places that the tests compare: the entries in voiceBanks, the place in voicePaths
 * and voiceOffsets, and the reports through the log, the Failure record and the notes. State
 * carries over between loads on one system, so several tests load twice to see what is replaced
 * and what survives.
 */
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <stdexcept>

#include "byte_writer.h"
#include "sdl_log_capture.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"

namespace {

using kxtest::ByteWriter;
using kxtest::Bytes;
using kxport::sound::SoundSystem;
using kxport::sound::VoiceBank;
using kxport::sound::VoiceEntry;

// A bank: its index table of (offset, size) pairs, then `tail` more bytes.
Bytes bank(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries, std::size_t tail) {
    // The first entry's offset doubles as the table's length in bytes, so callers must pass 8
    // times the number of entries there: two entries need 16. Nothing here corrects a wrong value,
    // which lets tests build broken tables.
    ByteWriter w;
    for (const auto& [offset, size] : entries) w.le(offset, 4).le(size, 4);
    return w.zeros(tail).bytes;
}

// Flattens the entries into plain pairs, so that a whole bank can be compared with a literal list
// in one expectation.
std::vector<std::pair<std::uint32_t, std::uint32_t>> entriesOf(const VoiceBank& b) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const VoiceEntry& e : b) out.emplace_back(e.offset, e.size);
    return out;
}

class VoiceBanks : public ::testing::Test {
protected:
    // Declared before the system, so the folder is destroyed after it and the files outlast
    // anything the system may still hold on them.
    kxtest::TempFolder folder;
    SoundSystem system;
    kxtest::SdlLogCapture log;
};

TEST_F(VoiceBanks, NoFilesNoLocator) {
    system.loadVoiceBanks(folder.path());
    EXPECT_TRUE(system.voiceBanks[0].empty());
    EXPECT_TRUE(system.voiceBanks[1].empty());
    EXPECT_TRUE(system.voicePaths[0].empty());
    EXPECT_TRUE(log.soundLines().empty());
}

// The table word T, the bank's first 32-bit value, must be a non-zero multiple of 8 and strictly
// less than the bank's size. With T = 16, a bank of 16 bytes is refused, while one of 17 bytes
// gives 16 / 8 = 2 entries. A refused word stores no path either.
TEST_F(VoiceBanks, TableWordRules) {
    const struct {
        const char* name;
        Bytes file;
        std::size_t entries;
        bool pathStored;
    } rows[] = {
        {"T equal to the bank size", bank({{16, 0}, {16, 0}}, 0), 0, false},
        {"one byte more", bank({{16, 0}, {16, 0}}, 1), 2, true},
        {"T = 12", ByteWriter{}.le(12, 4).zeros(40).bytes, 0, false},
        {"T = 4", ByteWriter{}.le(4, 4).zeros(40).bytes, 0, false},
        {"T = 0", ByteWriter{}.le(0, 4).zeros(40).bytes, 0, false},
        {"7 bytes", Bytes(7, 0), 0, false},
        {"empty file", Bytes{}, 0, false},
    };
    for (const auto& row : rows) {
        // A new system for every row: a failed load keeps the earlier path, so a shared one would
        // still show the path of the second row where later rows expect none.
        SoundSystem fresh;
        folder.write("voiceevnt.bin", row.file);
        fresh.loadVoiceBanks(folder.path());
        EXPECT_EQ(fresh.voiceBanks[0].size(), row.entries) << row.name;
        EXPECT_EQ(fresh.voicePaths[0], row.pathStored ? folder.file("voiceevnt.bin") : "") << row.name;
    }
}

TEST_F(VoiceBanks, EntriesPastTheEndKeepTheirNumberWithSizeZero) {
    // Bank of 24 + 10 = 34 bytes.
    folder.write("voicebtl.bin", bank({{24, 10}, {24, 11}, {4, 2}}, 10));
    // The summary line is logged only when the story index has entries, so this one-entry bank is
    // needed for the log check below.
    folder.write("voiceevnt.bin", bank({{8, 0}}, 1));
    system.loadVoiceBanks(folder.path());
    // 24 + 10 = 34 ends exactly at the bank's end and is kept, while 24 + 11 = 35 is one byte too
    // far and gets size 0. The entry stays in the list so that the clips after it keep their
    // index. {4, 2} points into the table itself and is still accepted, since only the end is
    // checked.
    EXPECT_EQ(entriesOf(system.voiceBanks[1]),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{24, 10}, {24, 0}, {4, 2}}));
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::info("voices: 1 story clips, 3 battle clips")});
}

TEST_F(VoiceBanks, LocatorPlacesTheBankInsideAnotherFile) {
    // The bank at byte 4096 of "voices.pak", measured against 10000 bytes.
    Bytes pak(4096, 0xEE);
    // Offsets count from the start of the bank, not of the file: 16 + 9984 = 10000 just fits the
    // size the locator gives, and 16 + 9985 = 10001 does not.
    const Bytes table = bank({{16, 9984}, {16, 9985}}, 0);
    pak.insert(pak.end(), table.begin(), table.end());
    pak.resize(4096 + 10000, 0);
    folder.write("voices.pak", pak);
    std::vector<std::string> asked;
    system.voiceLocator = [&](const std::string& name, std::string& path, std::int64_t& offset, std::int64_t& size) {
        asked.push_back(name + " " + path);
        // Returning false leaves the battle bank at its default file with offset 0.
        if (name != "voiceevnt.bin") return false;
        path = folder.file("voices.pak");
        offset = 4096;
        size = 10000;
        return true;
    };
    folder.write("voicebtl.bin", bank({{8, 1}}, 1));
    system.loadVoiceBanks(folder.path());
    // The locator is asked once per bank, story first, and finds the default path already filled
    // in, so a hook that changes only the offset or size can leave it alone.
    EXPECT_EQ(asked, (std::vector<std::string>{"voiceevnt.bin " + folder.file("voiceevnt.bin"),
                                              "voicebtl.bin " + folder.file("voicebtl.bin")}));
    EXPECT_EQ(entriesOf(system.voiceBanks[0]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16, 9984}, {16, 0}}));
    EXPECT_EQ(system.voicePaths[0], folder.file("voices.pak"));
    EXPECT_EQ(system.voiceOffsets[0], 4096);
    EXPECT_EQ(entriesOf(system.voiceBanks[1]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 1}}));
    EXPECT_EQ(system.voiceOffsets[1], 0);
}

TEST_F(VoiceBanks, ShortTableKeepsThePlaceButNoEntries) {
    // A locator claims a large bank; the table word passes but the file ends early.
    folder.write("voiceevnt.bin", bank({{800, 0}}, 4));
    // Only the size is changed. T = 800 passes against 1 MiB and promises 100 entries, but the
    // file holds 12 bytes.
    system.voiceLocator = [](const std::string&, std::string&, std::int64_t&, std::int64_t& size) {
        size = 1 << 20;
        return true;
    };
    system.loadVoiceBanks(folder.path());
    EXPECT_TRUE(system.voiceBanks[0].empty());
    // Unlike a bad table word, a table that ends early comes after the place has been accepted, so
    // the path is set although the bank is empty.
    EXPECT_EQ(system.voicePaths[0], folder.file("voiceevnt.bin"));
    EXPECT_TRUE(log.soundLines().empty());
}

TEST_F(VoiceBanks, FailedLoadKeepsThePreviousPlace) {
    folder.write("voiceevnt.bin", bank({{8, 0}}, 4));
    system.loadVoiceBanks(folder.path());
    ASSERT_EQ(system.voicePaths[0], folder.file("voiceevnt.bin"));
    kxtest::TempFolder other;
    // The second folder has no containers: the entries are cleared, but the path still names the
    // file in the first folder.
    system.loadVoiceBanks(other.path());
    EXPECT_TRUE(system.voiceBanks[0].empty());
    EXPECT_EQ(system.voicePaths[0], folder.file("voiceevnt.bin"));
}

TEST_F(VoiceBanks, SummaryLineCountsBothBanks) {
    // 120 entries take 960 bytes and 300 take 2400, which is why those are the offsets; the single
    // tail byte keeps T below the bank's size.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> story(120, {960, 0});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> battle(300, {2400, 0});
    folder.write("voiceevnt.bin", bank(story, 1));
    folder.write("voicebtl.bin", bank(battle, 1));
    system.loadVoiceBanks(folder.path());
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::info("voices: 120 story clips, 300 battle clips")});

    // With an empty story index nothing is logged, whatever the battle index holds.
    log.clear();
    folder.write("voiceevnt.bin", {});
    system.loadVoiceBanks(folder.path());
    EXPECT_EQ(system.voiceBanks[1].size(), 300u);
    EXPECT_TRUE(log.soundLines().empty());
}

// A locator that throws leaves its bank empty and in its previous place, with a
// warning; nothing escapes and the other bank is read as usual. A table that
// spans more pieces than one read arrives whole.
TEST_F(VoiceBanks, ThrowingLocatorAndALargeTable) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> battle(70000, {560000, 0});
    // The last entry differs from the rest, so finding its size of 1 shows that the end of the
    // 560000-byte table was read. It fits exactly: 560000 + 1 is the bank's size.
    battle[69999] = {560000, 1};
    folder.write("voicebtl.bin", bank(battle, 1));
    folder.write("voiceevnt.bin", bank({{8, 0}}, 4));
    system.loadVoiceBanks(folder.path());
    ASSERT_EQ(system.voicePaths[0], folder.file("voiceevnt.bin"));
    ASSERT_EQ(system.voiceBanks[1].size(), 70000u);
    EXPECT_EQ(system.voiceBanks[1][69999].size, 1u);

    // The first load logged its summary line, which would otherwise stand before the expected
    // warning.
    log.clear();
    system.voiceLocator = [](const std::string& name, std::string&, std::int64_t&, std::int64_t&) -> bool {
        if (name == "voiceevnt.bin") throw std::runtime_error("locator failed");
        return false;
    };
    system.loadVoiceBanks(folder.path());
    EXPECT_TRUE(system.voiceBanks[0].empty());
    EXPECT_EQ(system.voicePaths[0], folder.file("voiceevnt.bin"));
    EXPECT_EQ(system.voiceBanks[1].size(), 70000u);
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::warnAudio("voiceevnt.bin: voice index not read")});
}

// What loadVoiceBanks could not read it says through its failure record and
// SDL's error, beside the log lines it has always written: a missing
// container is no failure, a broken index is, the first one is the reason.
TEST_F(VoiceBanks, ReportsTheIndexesItCouldNotRead) {
    using kxport::sound::EntryNote;
    using kxport::sound::Failure;
    using kxport::sound::FailureKind;
    Failure failure;
    EXPECT_TRUE(system.loadVoiceBanks(folder.path(), &failure));
    EXPECT_FALSE(failure);

    folder.write("voiceevnt.bin", ByteWriter{}.le(12, 4).zeros(40).bytes);
    folder.write("voicebtl.bin", ByteWriter{}.le(4, 4).zeros(40).bytes);
    EXPECT_FALSE(system.loadVoiceBanks(folder.path(), &failure));
    EXPECT_EQ(failure.kind, FailureKind::badData);
    // Both indexes are broken, yet the record names the story bank because it is read first.
    EXPECT_EQ(std::string(failure.message),
              folder.file("voiceevnt.bin") + ": " + kxport::sound::kVoiceBadLength);
    EXPECT_STREQ(SDL_GetError(), failure.message);
    EXPECT_TRUE(log.soundLines().empty());

    // Entries made zero-size are noted, bank by bank.
    folder.write("voiceevnt.bin", bank({{8, 1}}, 1));
    // Again a bank of 34 bytes, so entry 1 ends at 35 and is the one noted. The story entry above
    // ends at 8 + 1 = 9, its bank's exact size, and earns no note.
    folder.write("voicebtl.bin", bank({{24, 10}, {24, 11}, {4, 2}}, 10));
    std::array<std::vector<EntryNote>, 2> notes;
    failure = Failure{};
    // Entries cut to size zero do not make the load fail: it returns true and reports them through
    // the notes alone.
    EXPECT_TRUE(system.loadVoiceBanks(folder.path(), &failure, &notes));
    EXPECT_FALSE(failure);
    EXPECT_TRUE(notes[0].empty());
    ASSERT_EQ(notes[1].size(), 1u);
    EXPECT_EQ(notes[1][0].index, 1u);
    EXPECT_STREQ(notes[1][0].reason, kxport::sound::kVoiceEntryPastEnd);

    // Memory that runs out (here in the locator) is a failure of its kind,
    // not only a log line; a locator that throws anything else is the hook's.
    log.clear();
    const struct {
        const char* name;
        std::function<void()> hook;
        FailureKind kind;
        const char* message;
    } rows[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, FailureKind::outOfMemory, "voiceevnt.bin: out of memory"},
        {"another exception", [] { throw std::runtime_error("locator failed"); }, FailureKind::unreadable,
         "voiceevnt.bin: a hook of the application threw"},
    };
    for (const auto& row : rows) {
        system.voiceLocator = [&](const std::string& name, std::string&, std::int64_t&, std::int64_t&) -> bool {
            if (name == "voiceevnt.bin") row.hook();
            return false;
        };
        failure = Failure{};
        EXPECT_FALSE(system.loadVoiceBanks(folder.path(), &failure)) << row.name;
        EXPECT_EQ(failure.kind, row.kind) << row.name;
        EXPECT_STREQ(failure.message, row.message) << row.name;
        // The battle file written above is still in the folder, so its three entries show that the
        // story bank's exception did not stop the second bank.
        EXPECT_EQ(system.voiceBanks[1].size(), 3u) << row.name;
    }
    // One warning per row, with the same text for both: the kind of exception can be told apart
    // only from the failure record.
    EXPECT_EQ(log.soundLines(), (std::vector<kxtest::LogLine>{kxtest::warnAudio("voiceevnt.bin: voice index not read"),
                                                              kxtest::warnAudio("voiceevnt.bin: voice index not read")}));
}

// loadVoiceBank places one bank where the caller says, as a locator would.
TEST_F(VoiceBanks, LoadVoiceBankPlacesOneBank) {
    Bytes pak(100, 0xEE);
    const Bytes table = bank({{16, 20}, {16, 21}}, 20);
    pak.insert(pak.end(), table.begin(), table.end());
    folder.write("voices.pak", pak);
    std::vector<kxport::sound::EntryNote> notes;
    // The bank is 16 bytes of table and 20 of data, 36 in all, placed after 100 filler bytes. So
    // 16 + 20 fits and 16 + 21 = 37 is cut to zero and noted.
    EXPECT_TRUE(system.loadVoiceBank(1, folder.file("voices.pak"), 100, 36, nullptr, &notes));
    EXPECT_EQ(entriesOf(system.voiceBanks[1]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16, 20}, {16, 0}}));
    EXPECT_EQ(system.voicePaths[1], folder.file("voices.pak"));
    EXPECT_EQ(system.voiceOffsets[1], 100);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].index, 1u);

    kxport::sound::Failure failure;
    // Bank numbers are 0 and 1; 2 is refused with a message that names no file.
    EXPECT_FALSE(system.loadVoiceBank(2, folder.file("voices.pak"), 0, std::nullopt, &failure));
    EXPECT_EQ(failure.kind, kxport::sound::FailureKind::unreadable);
    EXPECT_STREQ(failure.message, "no such voice bank");
    // A file named explicitly must exist: here a missing one is a failure, whereas loadVoiceBanks
    // passes over a missing container. Bank 0 had no place before, and the failed call gives it
    // none.
    EXPECT_FALSE(system.loadVoiceBank(0, folder.file("missing.pak"), 0, std::nullopt, &failure));
    EXPECT_EQ(std::string(failure.message), folder.file("missing.pak") + ": " + kxport::sound::kVoiceCannotOpen);
    EXPECT_TRUE(system.voicePaths[0].empty());
    EXPECT_TRUE(log.soundLines().empty());
}

}  // namespace
