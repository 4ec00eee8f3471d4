// The heap a load takes stays near the size of its file, whatever the file's
// entries name, and running out of memory is an ordinary failure.
#include <gtest/gtest.h>

#include <SDL3/SDL_log.h>

#include <string>
#include <vector>

#include "counting_allocator.h"
#include "hostile_sound_files.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"
#include "sdl_log_capture.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using namespace kxport::sound;

// Every clip with samples holds the same bytes as clip 0 and at the same place.
void expectAllShareClipZero(const std::vector<SoundEffect>& effects, std::size_t count) {
    ASSERT_GE(effects.size(), count);
    ASSERT_FALSE(effects[0].samples.empty());
    for (std::size_t i = 1; i < count; ++i) {
        ASSERT_EQ(effects[i].samples.data(), effects[0].samples.data()) << i;
        ASSERT_EQ(effects[i].samples.size(), effects[0].samples.size()) << i;
    }
}

// Files of a few hundred kilobytes whose entries all name the same clip or
// wave once took hundreds of megabytes (one copy per entry). Now the peak is
// the list of clips (which alone may be a few times a bank's size: one
// SoundEffect per 12-byte entry), one copy of the shared samples, and at most
// two copies of the file's size for the file and the working state.
TEST(LoadMemory, EntriesNamingTheSameBytesKeepThemOnce) {
    const struct {
        const char* name;
        Bytes file;
        bool table;
        std::size_t clips;
        std::size_t sharedBytes;  // the one clip's samples
    } rows[] = {
        {"table: 4096 entries, one 100 kB clip", kxtest::tableOfOneClip(100000), true, 4096, 100000},
        {"bank of 89,664 bytes: 4096 sounds, one wave", kxtest::bankOfOneWave(89664, 4096), false, 4096,
         (89664 - 160 - 12 * 4096) / 16 * 28 * 2},
        {"bank of 305,664 bytes: 16384 sounds, one wave", kxtest::bankOfOneWave(305664, 16384), false, 16384,
         (305664 - 160 - 12 * 16384) / 16 * 28 * 2},
    };
    kxtest::SdlLogCapture log;
    for (const auto& row : rows) {
        kxtest::TempFolder folder;
        const std::string name = row.table ? "sndeff.bin" : "bank.bin";
        folder.write(name, row.file);
        std::vector<SoundEffect> effects;
        std::size_t peak = 0;
        {
            const kxtest::PeakScope scope;
            const bool ok = row.table ? loadSoundTable(folder.path(), effects) : loadVitaBank(folder.file(name), effects);
            peak = scope.peakAbove();
            ASSERT_TRUE(ok) << row.name;
        }
        ASSERT_EQ(effects.size(), row.clips) << row.name;
        expectAllShareClipZero(effects, row.clips);
        EXPECT_EQ(effects[0].samples.size(), row.sharedBytes) << row.name;
        EXPECT_LE(peak, row.clips * sizeof(SoundEffect) + row.sharedBytes + 2 * row.file.size()) << row.name;
    }
}

// The file is read straight into the caller's list: no second copy at any time.
TEST(LoadMemory, AssetFileTakesOneCopyOfTheFile) {
    kxtest::TempFolder folder;
    const Bytes content = kxtest::noisyFrames(200000, 3);  // 3.2 MB
    folder.write("big.bin", content);
    Bytes bytes;
    const kxtest::PeakScope scope;
    ASSERT_TRUE(loadAssetFile(folder.file("big.bin"), bytes));
    EXPECT_EQ(bytes, content);
    EXPECT_LE(scope.peakAbove(), content.size() + 4096);
}

// With no memory for the clip list or the samples, each loader fails with the
// fixed message instead of throwing.
TEST(LoadMemory, RunningOutOfMemoryIsAFailure) {
    kxtest::SdlLogCapture log;
    kxtest::TempFolder folder;
    const Bytes table = kxtest::tableOfOneClip(100000);  // 132,768 bytes; its list of 4096 clips is larger
    const Bytes bank = kxtest::bankOfOneWave(89664, 4096);  // its one wave decodes to 141,232 bytes
    folder.write("sndeff.bin", table);
    folder.write("bank.bin", bank);
    const std::size_t limit = 135000;  // room for either file, not for the list nor the wave

    const Bytes caf = kxtest::cafImage(Bytes(limit + 2, 1));
    std::vector<SoundEffect> effects(2);
    {
        const kxtest::PeakScope scope(limit);
        EXPECT_FALSE(loadSoundTable(folder.path(), effects));
        EXPECT_EQ(effects.size(), 2u);  // nothing appended

        Failure bankFailure;
        EXPECT_FALSE(readSblkBank(bank.data(), bank.size(), effects, &bankFailure));
        EXPECT_EQ(bankFailure.kind, FailureKind::outOfMemory);
        EXPECT_TRUE(effects.empty());

        EXPECT_FALSE(loadVitaBank(folder.file("bank.bin"), effects));

        SoundEffect clip;
        Failure failure;
        EXPECT_FALSE(readCafClip(caf.data(), caf.size(), clip, &failure));
        EXPECT_EQ(failure.kind, FailureKind::outOfMemory);
        EXPECT_STREQ(failure.message, kLoadOutOfMemory);
    }
    EXPECT_EQ(log.soundLines(), (std::vector<kxtest::LogLine>{
                                    kxtest::warnAudio(folder.file("sndeff.bin") + ": " + kLoadOutOfMemory),
                                    kxtest::warnAudio(folder.file("bank.bin") + ": " + kLoadOutOfMemory)}));
}

}  // namespace
