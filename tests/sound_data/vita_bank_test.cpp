/*
 * Checks how an SBlk bank becomes a list of clips, from the pitch of one note up to loading a file
 * with its log line. Most tests describe a bank with SblkWriter, change single fields of its
 * sounds and waves, build the bytes and run them through parse, which calls readSblkBank. Expected
 * samples come from decodeHevag itself, so these tests show which stream is decoded and how, not
 * whether the decoder's arithmetic is right. The load budget and the asset reader last beyond one
 * call and have to be put back by whoever changes them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "clip_checks.h"
#include "sblk_writer.h"
#include "sdl_log_capture.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound_data/vita_bank.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using kxtest::SblkWriter;
using kxtest::WaveSpec;
using namespace kxport::sound;

// Builds 16-byte frames of noise from a fixed seed, so the same count and salt give the same bytes
// in every call and run. A shorter result is the beginning of a longer one with the same salt;
// tests that need different waves pass different salts.
Bytes someFrames(std::size_t count, unsigned salt = 1) {
    std::mt19937 rng(salt);
    Bytes out(count * 16);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(rng());
    for (std::size_t f = 0; f < count; ++f) {
        // Fixes the low four bits of a frame's first byte at 10 and clears those of its second, so
        // 0xC7 becomes 0xCA. The other bits stay random.
        out[f * 16] = static_cast<std::uint8_t>((out[f * 16] & 0xF0) | 10);
        out[f * 16 + 1] &= 0xF0;
    }
    return out;
}

// Decodes the frames and lays each sample out low byte first, the order the clips hold with
// bigEndian false: -2 is 0xFFFE and becomes FE FF.
Bytes pcmBytes(const Bytes& frames, int channels) {
    std::vector<std::int16_t> pcm;
    decodeHevag(frames.data(), frames.size(), channels, pcm);
    Bytes out;
    for (std::int16_t s : pcm) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

using kxtest::isDefaultClip;

struct Parsed {
    bool ok;
    std::string error;
    std::vector<SoundEffect> effects;
};

// prefill puts default clips in the list beforehand, which shows what the reader does with old
// contents: a bank that is read replaces them, and one refused at its header leaves them alone.
Parsed parse(const Bytes& image, std::size_t prefill = 0) {
    Parsed p;
    p.effects.resize(prefill);
    Failure failure;
    p.ok = readSblkBank(image.data(), image.size(), p.effects, &failure);
    // Copies the text, because the Failure it belongs to ends with this function.
    p.error = failure.message;
    return p;
}

// The rows fit 48000 * 2^((note - 196 + fine / 128) / 12), so 12 notes down halves the rate: 184
// gives 24000. Results close to a common rate are expected to be that rate: note 189 works out to
// about 32036 but must give 32000, and 194 with 68 to about 44096 but must give 44100. Note 195
// has no such neighbour and keeps 45306. Rows recomputed from the plain formula would therefore be
// wrong.
TEST(PitchRule, NotesAndFineTuningToRates) {
    const struct {
        int note;
        int fine;
        std::int32_t rate;
    } rows[] = {{196, 0, 48000}, {184, 0, 24000}, {189, 0, 32000}, {177, 0, 16000}, {194, 68, 44100},
                {195, 0, 45306}, {160, 0, 6000},  {208, 0, 96000}, {172, 0, 12000}, {0, 0, 1},    {255, 255, 1626601}};
    for (const auto& row : rows) {
        EXPECT_EQ(pitchToSampleRate(static_cast<std::uint8_t>(row.note), static_cast<std::uint8_t>(row.fine)), row.rate)
            << "note " << row.note << " fine " << row.fine;
    }
}

TEST(VitaBank, DecodesEachSoundsWave) {
    const Bytes mono = someFrames(3, 1);
    const Bytes stereo = someFrames(4, 2);
    SblkWriter bank;
    // The fields are note, fine tuning, mode and frames. Mode 0 plays as one channel and mode 3 as
    // two.
    bank.addSound({184, 0, 0, mono}).addSound({196, 0, 3, stereo});
    const Parsed p = parse(bank.build());
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.effects.size(), 2u);
    EXPECT_EQ(p.effects[0].sampleRate, 24000);
    EXPECT_EQ(p.effects[0].channelCount, 1);
    EXPECT_EQ(p.effects[0].samples, pcmBytes(mono, 1));
    EXPECT_EQ(p.effects[1].channelCount, 2);
    EXPECT_EQ(p.effects[1].sampleRate, 48000);
    EXPECT_EQ(p.effects[1].samples, pcmBytes(stereo, 2));
    // Each 16-byte frame decodes to 28 samples of 2 bytes. The four frames are shared by both
    // channels, two each, so the total is 224 bytes and does not double for stereo.
    EXPECT_EQ(p.effects[1].samples.size(), 4u * 28 * 2);
    EXPECT_FALSE(p.effects[1].bigEndian);
    EXPECT_FALSE(p.effects[1].isFloat);
}

TEST(VitaBank, StereoStreamOf64FrameBytesAndEmptyStream) {
    SblkWriter bank;
    // A stream without frames is still a wave: its clip has no samples but keeps the rate of note
    // 160 and both channels, unlike the default clip an unusable wave leaves.
    bank.addSound({196, 0, 3, someFrames(4)}).addSound({160, 0, 3, {}});
    const Parsed p = parse(bank.build());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.effects[0].samples.size(), 224u);  // 2 channels x 2 frames x 28 samples x 2 bytes
    EXPECT_EQ(p.effects[1].sampleRate, 6000);
    EXPECT_EQ(p.effects[1].channelCount, 2);
    EXPECT_TRUE(p.effects[1].samples.empty());
}

// Each of the first eight sounds is broken in one way and has to become a default clip without
// failing the bank or moving the sounds after it. Sound 8 shows that the reader goes past elements
// of other kinds until it finds 0x0100.
TEST(VitaBank, SoundsWithoutAPlayableWaveStayDefaultClips) {
    SblkWriter bank;
    const Bytes frames = someFrames(2);
    for (int i = 0; i < 9; ++i) bank.addSound({196, 0, 0, frames});
    bank.sounds[0].elements.clear();                                   // K = 0
    // Wave 1 itself stays intact, so the kinds of the elements are the only reason this sound has
    // nothing to play.
    bank.sounds[1].elements = {{0x0200, 1}, {0x0001, 1}};              // no element of kind 0x0100
    bank.sounds[2].firstElementOverride = 0x7FFFFFF0;                  // element outside the image
    bank.sounds[3].elements[0].rawWaveOffset = 0xFFF0;                 // wave header outside the image
    bank.waves[4].streamLength = 31;                                   // stream length below 32
    // Two frames take 32 bytes, and with the 32 that come on top the true length is 64; this
    // declares 65.
    bank.waves[5].streamLength = 32 + 32 + 1;                          // stream runs one byte past the end
    bank.waves[6].mode = 1;                                            // mode neither 0 nor 3
    bank.waves[7].mode = 2;
    bank.sounds[8].elements = {{0x0200, 0}, {0x0001, 0}, {0x0100, 8}};  // only the third element plays
    // Sound 5's stream is the last: its declared length reaches one byte past the image.
    std::swap(bank.waves[5], bank.waves[8]);
    // The swap also moved the wave that sound 8 plays, so both elements are pointed at the new
    // places. The overlong stream has to be the last one: anywhere else its extra byte would fall
    // in the next stream, still inside the image, and sound 5 would play.
    bank.sounds[8].elements[2].wave = 5;
    bank.sounds[5].elements[0].wave = 8;
    const Parsed p = parse(bank.build());
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.effects.size(), 9u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(isDefaultClip(p.effects[static_cast<std::size_t>(i)])) << "sound " << i;
    EXPECT_EQ(p.effects[8].samples, pcmBytes(frames, 1));
}

TEST(VitaBank, Messages) {
    SblkWriter good;
    good.addSound({196, 0, 0, someFrames(1)});
    const Bytes image = good.build();

    Bytes noTag = image;
    noTag[32] = 'X';
    // The block start S is stored at byte 8, low byte first. With S 40 bytes before the end, S +
    // 64 lies 24 bytes past it, and this is reported like a missing tag.
    Bytes late = image;
    late[8] = static_cast<std::uint8_t>(image.size() - 40);  // S + 64 beyond the end
    late[9] = static_cast<std::uint8_t>((image.size() - 40) >> 8);
    SblkWriter v8 = good;
    v8.version = 8;

    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } rows[] = {
        {"31 bytes", Bytes(image.begin(), image.begin() + 31), kBankTooShort},
        {"S 40 bytes before the end", late, kBankNoSblk},
        {"no SBlk tag", noTag, kBankNoSblk},
        {"version 8", v8.build(), kBankBadVersion},
    };
    for (const auto& row : rows) {
        // Three clips in the list beforehand tell an untouched list from a cleared one.
        const Parsed p = parse(row.bytes, 3);
        EXPECT_FALSE(p.ok) << row.name;
        EXPECT_EQ(p.error, row.error) << row.name;
        EXPECT_EQ(p.effects.size(), 3u) << row.name << ": the list is left untouched";
    }
}

// This failure differs from the ones in the header: the list is already sized to the declared 2000
// sounds and keeps those read before the table ran out. Only the two real sounds are compared,
// since the entries after them are made of whatever bytes follow in the image.
TEST(VitaBank, EntryTableRunningPastTheEnd) {
    SblkWriter bank;
    const Bytes frames = someFrames(1);
    bank.addSound({196, 0, 0, frames}).addSound({196, 0, 0, frames});
    bank.soundCountOverride = 2000;  // entries beyond the image
    const Parsed p = parse(bank.build(), 1);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, kBankTablePastEnd);
    ASSERT_EQ(p.effects.size(), 2000u);
    EXPECT_EQ(p.effects[0].samples, pcmBytes(frames, 1));
    EXPECT_EQ(p.effects[1].samples, pcmBytes(frames, 1));
}

// A bank without sounds is a success, and the five clips from before are gone.
TEST(VitaBank, NoSounds) {
    const Parsed p = parse(SblkWriter{}.build(), 5);
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.effects.empty());
}

// A prefix that holds the whole entry table but cuts the streams may still succeed, with both
// sounds in the list. The size is checked on success only, because a failing read can leave clips
// behind.
TEST(VitaBank, EveryPrefixFailsCleanlyOrKeepsTheSoundCount) {
    SblkWriter bank;
    bank.addSound({196, 0, 0, someFrames(2)}).addSound({184, 0, 3, someFrames(2)});
    const Bytes image = bank.build();
    for (std::size_t n = 0; n <= image.size(); ++n) {
        // The block is exactly n bytes long, so a memory checker can catch a read beyond the
        // prefix.
        const auto prefix = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
        std::copy_n(image.begin(), n, prefix.get());
        std::vector<SoundEffect> effects;
        Failure failure;
        const bool ok = readSblkBank(prefix.get(), n, effects, &failure);
        if (ok) {
            EXPECT_EQ(effects.size(), 2u) << n;
        } else {
            EXPECT_EQ(failure.kind, FailureKind::badData) << n;
            EXPECT_STRNE(failure.message, "") << n;
        }
    }
}

// A loaded bank is filled up with default clips to 256 but never cut: 10 sounds become 256, and
// 300 stay 300. bad.bnk has 31 bytes, one fewer than the shortest image accepted for reading.
TEST(LoadVitaBank, LogsAndFillsTo256) {
    kxtest::TempFolder folder;
    SblkWriter ten;
    for (int i = 0; i < 10; ++i) ten.addSound({196, 0, 0, someFrames(1)});
    SblkWriter many;
    for (int i = 0; i < 300; ++i) many.addSound({196, 0, 0, {}});
    folder.write("ten.bnk", ten.build());
    folder.write("many.bnk", many.build());
    folder.write("bad.bnk", Bytes(31, 0));

    const struct {
        const char* file;
        bool ok;
        std::size_t clips;
        kxtest::LogLine line;
    } rows[] = {
        {"ten.bnk", true, 256, kxtest::info("sound effects: the Vita's (" + folder.file("ten.bnk") + ")")},
        {"many.bnk", true, 300, kxtest::info("sound effects: the Vita's (" + folder.file("many.bnk") + ")")},
        {"missing.bnk", false, 0, kxtest::warnAudio(folder.file("missing.bnk") + ": unreadable")},
        {"bad.bnk", false, 0, kxtest::warnAudio(folder.file("bad.bnk") + ": too short")},
    };
    for (const auto& row : rows) {
        // A new capture for each row, so the comparison also proves that a load writes exactly one
        // line.
        kxtest::SdlLogCapture log;
        std::vector<SoundEffect> effects;
        EXPECT_EQ(loadVitaBank(folder.file(row.file), effects), row.ok) << row.file;
        EXPECT_EQ(effects.size(), row.clips) << row.file;
        EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{row.line}) << row.file;
        // Clip 9 is the last sound from the bank and clip 10 the first one added to fill the list.
        if (row.clips == 256) {
            EXPECT_FALSE(effects[9].samples.empty());
            EXPECT_TRUE(isDefaultClip(effects[10]));
            EXPECT_TRUE(isDefaultClip(effects[255]));
        }
    }
}

TEST(LoadVitaBank, ReadsThroughTheAssetReader) {
    SblkWriter bank;
    bank.addSound({196, 0, 0, someFrames(1)});
    const Bytes image = bank.build();
    // The reader answers for paths under /assets/ and is given the rest of the path, here se.bnk.
    // It holds a reference to image, so it must be removed before this test returns.
    installAssetReader("/assets/", [&image](const std::string& name, Bytes& bytes) {
        if (name != "se.bnk") return false;
        bytes = image;
        return true;
    });
    kxtest::SdlLogCapture log;
    std::vector<SoundEffect> effects;
    // EXPECT and not ASSERT: a failure must not skip the removal of the reader on the next line.
    EXPECT_TRUE(loadVitaBank("/assets/se.bnk", effects));
    removeAssetReader();
    EXPECT_EQ(effects.size(), 256u);
}

// Sounds that play the same stream share one decoding of it, whatever their
// pitch; a stream read with another channel count, or a different stretch of
// the same bytes, is a wave of its own.
TEST(VitaBank, SoundsOfOneWaveShareItsSamples) {
    SblkWriter bank;
    const Bytes frames = someFrames(4);
    bank.addSound({196, 0, 0, frames}).addSound({184, 0, 0, {}}).addSound({196, 0, 0, someFrames(2, 9)});
    // Wave 1 was added without frames; offset 0 and the full length make it name the same stretch
    // as wave 0. Sharing depends on the stream and not on the wave's index, and the rate stays
    // with the sound, so sound 1 still plays at 24000.
    bank.waves[1].streamOffset = 0;                       // sound 1: the stream of sound 0, another note
    bank.waves[1].streamLength = 32 + frames.size();
    bank.sounds.push_back(bank.sounds[0]);                // sound 3: the element of sound 0 again
    const Parsed p = parse(bank.build());
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.effects.size(), 4u);
    EXPECT_EQ(p.effects[0].samples, pcmBytes(frames, 1));
    EXPECT_EQ(p.effects[1].sampleRate, 24000);
    EXPECT_EQ(p.effects[1].samples.data(), p.effects[0].samples.data());
    EXPECT_EQ(p.effects[3].samples.data(), p.effects[0].samples.data());
    EXPECT_NE(p.effects[2].samples.data(), p.effects[0].samples.data());
    EXPECT_EQ(p.effects[2].samples, pcmBytes(someFrames(2, 9), 1));

    const SoundEffect copy = p.effects[0];  // copies share the immutable bytes too
    EXPECT_EQ(copy.samples.data(), p.effects[0].samples.data());
}

// Puts the default budget back even when an ASSERT ends the test early; otherwise later tests
// would load under the tiny limit.
class VitaBankBudget : public ::testing::Test {
protected:
    void TearDown() override { setLoadBudget(kDefaultLoadBudget); }
};

// The budget counts each distinct wave once and is checked before anything is
// decoded: beyond it the bank fails with its message and N default clips.
TEST_F(VitaBankBudget, DistinctWavesAgainstTheBudget) {
    SblkWriter bank;
    bank.addSound({196, 0, 0, someFrames(10)}).addSound({196, 0, 0, someFrames(10, 2)});
    bank.sounds.push_back(bank.sounds[0]);
    bank.sounds.push_back(bank.sounds[1]);
    const Bytes image = bank.build();
    // Two waves of 10 frames, 28 samples each, 2 bytes a sample: 1120 bytes. Counted per sound,
    // the four sounds would need 2240 and the first load below would fail.
    const std::size_t twoWaves = 2 * 10 * 28 * 2;
    ASSERT_EQ(kDefaultLoadBudget, std::size_t{1} << 30);

    setLoadBudget(twoWaves);
    Parsed p = parse(image, 1);
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.effects[3].samples.data(), p.effects[1].samples.data());

    // One byte less than the two waves need. The list still gets one clip for each of the four
    // sounds, all default, which shows that nothing was decoded before the check.
    setLoadBudget(twoWaves - 1);
    p = parse(image, 1);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, kLoadOverBudget);
    ASSERT_EQ(p.effects.size(), 4u);
    for (const SoundEffect& clip : p.effects) EXPECT_TRUE(isDefaultClip(clip));

    kxtest::TempFolder folder;
    folder.write("se.bnk", image);
    kxtest::SdlLogCapture log;
    std::vector<SoundEffect> effects;
    EXPECT_FALSE(loadVitaBank(folder.file("se.bnk"), effects));
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::warnAudio(folder.file("se.bnk") + ": over the load budget")});
}

// A reader that throws is a file that could not be read.
TEST(LoadVitaBank, ReaderThatThrowsIsUnreadable) {
    // The exception must not leave loadVitaBank. Its text does not reach the log, and the line is
    // the same as for a missing file.
    installAssetReader("/assets/", [](const std::string&, Bytes&) -> bool { throw std::runtime_error("no"); });
    kxtest::SdlLogCapture log;
    std::vector<SoundEffect> effects;
    EXPECT_FALSE(loadVitaBank("/assets/se.bnk", effects));
    removeAssetReader();
    EXPECT_TRUE(effects.empty());
    EXPECT_EQ(log.soundLines(), std::vector<kxtest::LogLine>{kxtest::warnAudio("/assets/se.bnk: unreadable")});
}

}  // namespace
