// The sound engine against the real SDL 3 and a real playback device: the
// private PulseAudio null sink or SDL's dummy driver (CTest runs each case on both).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/asset_file.h"
#include "sblk_writer.h"
#include "sdl_log_capture.h"
#include "temp_folder.h"
#include "wait_until.h"

namespace {

using kxtest::Bytes;
using kxtest::cafImage;
using kxtest::LogLine;
using kxport::sound::SoundChannel;
using kxport::sound::SoundSystem;

// A command word keeps the sound's index in its low bits and flags above them. This flag is bit
// 23; kCategory1 is bit 22 and kStop is bit 29, so kLoop | kCategory1 | 1 means sound 1, looping,
// in category 1.
constexpr std::uint32_t kLoop = 0x00800000;
constexpr std::uint32_t kCategory1 = 0x00400000;
constexpr std::uint32_t kStop = 0x20000000;
// Gains are float products such as 0.8f * (200 / 500), so they are compared within a small margin
// instead of exactly.
constexpr float kGainTolerance = 1e-6f;

// A sound table file of the given clip images, in order.
Bytes tableOf(const std::vector<Bytes>& clips) {
    // Each entry takes 8 bytes, an offset and a size of 4 bytes each, and offsets count from the
    // start of the file. Two clips of 100 and 50 bytes therefore get offsets 16 and 116.
    const auto tableBytes = static_cast<std::uint32_t>(8 * clips.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    Bytes payload;
    for (const Bytes& clip : clips) {
        // The offset is taken before the clip is appended, while the payload's size is still the
        // position where this clip will begin.
        entries.emplace_back(tableBytes + static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(clip.size()));
        payload.insert(payload.end(), clip.begin(), clip.end());
    }
    return kxtest::tableImage(entries, payload);
}

// `seconds` of 16-bit mono at 22050 Hz as a CAF clip.
Bytes tone(double seconds) {
    // The cast cuts to whole samples before doubling, so the byte count is always even: 0.5
    // seconds gives 11025 samples and 22050 bytes.
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    // Only the second byte of each pair is set, so a little-endian reader sees +4096 or -4096. The
    // sign turns every 64 bytes, which is 32 samples.
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return cafImage(samples);
}

// Looks at every field a play or a fade sets, not only the stream, so state left over from the
// slot's last sound fails the check too.
bool isFree(const SoundChannel& c) {
    return c.stream == nullptr && c.sound == -1 && !c.loop && c.category == 0 && !c.fadeIn && c.fadeStartMs == 0 &&
           c.fadeMs == 0;
}

// Counts channels of both categories, unlike activeCount, which leaves category 0 out. Tests that
// play in category 0 need this one.
int busySlots(const SoundSystem& s) {
    return static_cast<int>(std::count_if(s.channels.begin(), s.channels.end(), [](const SoundChannel& c) { return c.stream != nullptr; }));
}

// Call it only on a channel that has a stream: SDL answers -1 for a null one, which no comparison
// here expects.
float gainOf(const SoundChannel& c) { return SDL_GetAudioStreamGain(c.stream); }

// A file that cannot be opened gives an empty result, not an error.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every sample of the file as libsndfile reads it, as floats (integers scaled by 1 / 2^(bits - 1)).
std::vector<float> sndfileSamples(const std::string& path) {
    // libsndfile wants the format field to be zero when it opens a file for reading, so the struct
    // is cleared first.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // Shrinks to what was really read. The call returns frames, so the count is multiplied by the
    // channels: 2205 stereo frames make 4410 floats.
    samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames) * info.channels));
    sf_close(file);
    return samples;
}

// What SDL makes of `bytes` given as `source`: 32-bit floats, same channels and rate.
std::vector<float> convertedBySdl(const SDL_AudioSpec& source, const std::uint8_t* bytes, std::size_t size) {
    // Keeping channels and rate equal on both sides means SDL changes only the sample format. No
    // resampling blurs the values, and the result can be compared sample by sample.
    const SDL_AudioSpec floats{SDL_AUDIO_F32, source.channels, source.freq};
    SDL_AudioStream* stream = SDL_CreateAudioStream(&source, &floats);
    if (stream == nullptr) return {};
    SDL_PutAudioStreamData(stream, bytes, static_cast<int>(size));
    // Tells the stream that no more input follows, so that it gives out everything it holds.
    SDL_FlushAudioStream(stream);
    // One float per source sample, with 16 spare, so extra output would show up as a wrong size in
    // the caller's comparison instead of being cut off.
    std::vector<float> out(size / SDL_AUDIO_BYTESIZE(source.format) + 16);
    const int got = SDL_GetAudioStreamData(stream, out.data(), static_cast<int>(out.size() * sizeof(float)));
    // SDL returns -1 on an error, which ends here as an empty vector, the same result as a stream
    // that could not be created.
    out.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(float) : 0);
    SDL_DestroyAudioStream(stream);
    return out;
}

// Gives each test its own folder and a system that is not yet started. Most tests call start, send
// command words, then read the system's public fields or ask SDL about the streams in its
// channels.
class SoundSystemTest : public ::testing::Test {
protected:
    // Starts only SDL's events. Audio is left for the system's init to bring up, which lets the
    // missing-table test check that it was never touched.
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
    void TearDown() override {
        // Comes before SDL_Quit so that the system destroys its own streams while they still
        // exist. It does no harm after a test that already closed it.
        system.close();
        SDL_Quit();
    }

    // Writes the table and starts the system on it.
    void start(const std::vector<Bytes>& clips) {
        folder.write("sndeff.bin", tableOf(clips));
        // A fatal assertion inside a helper leaves only the helper. The calling test runs on, so
        // tests that index channels directly depend on this start having worked.
        ASSERT_TRUE(system.init(folder.path(), "")) << SDL_GetError();
    }

    kxtest::TempFolder folder;
    // Declared after the folder and so destroyed before it: the files outlive the system that was
    // started on them.
    SoundSystem system;
};

// The third clip is three plain bytes without a CAF header. It still gets its place in the table
// and comes out as two bytes, so an odd length loses its last byte.
TEST_F(SoundSystemTest, StartsFromATableWith16FreeChannels) {
    kxtest::SdlLogCapture log;
    start({tone(0.1), cafImage({1, 2}), Bytes{9, 9, 9}});
    EXPECT_EQ(system.effects.size(), 3u);
    EXPECT_EQ(system.effects[2].samples, (Bytes{9, 9}));
    ASSERT_EQ(system.channels.size(), 16u);
    for (const SoundChannel& c : system.channels) EXPECT_TRUE(isFree(c));
    EXPECT_NE(system.device, 0u);
    EXPECT_TRUE(system.clock.isAttached());
    EXPECT_TRUE(log.soundLines().empty());
}

TEST_F(SoundSystemTest, MissingTableFailsSilentlyWithoutTouchingAudio) {
    kxtest::SdlLogCapture log;
    kxport::sound::Failure failure;
    EXPECT_FALSE(system.init(folder.path(), "", &failure));
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    EXPECT_TRUE(system.effects.empty());
    EXPECT_TRUE(log.soundLines().empty());
    // Shows the order inside init: the table is read first, and without one the audio subsystem is
    // not even started.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // Silent in the log, but the caller learns which file was missing.
    EXPECT_EQ(failure.kind, kxport::sound::FailureKind::unreadable);
    EXPECT_EQ(std::string(failure.message), folder.file("sndeff.bin") + ": " + kxport::sound::kAssetCannotOpen);
    // The reason is handed over in two ways, in the failure record and as SDL's error text, and
    // both must read the same.
    EXPECT_STREQ(SDL_GetError(), failure.message);
}

TEST_F(SoundSystemTest, CloseRepeatsAndInitReopens) {
    system.close();  // never opened
    EXPECT_TRUE(system.channels.empty());
    start({tone(0.1)});
    system.soundCommand(kLoop);
    // Set before closing to show below that volumes belong to the system and not to the open
    // device: the value outlives close.
    system.volumes[1] = 0.3f;
    system.close();
    system.close();
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    EXPECT_FALSE(system.clock.isAttached());
    // What close drops is the device, the channels and the clock's link to them. Loaded samples
    // are kept.
    EXPECT_EQ(system.effects.size(), 1u);  // the table stays
    EXPECT_EQ(system.volumes[1], 0.3f);

    // A reopened system must not inherit the loop that was playing at close, so all 16 slots are
    // checked again.
    ASSERT_TRUE(system.init(folder.path(), ""));
    EXPECT_NE(system.device, 0u);
    ASSERT_EQ(system.channels.size(), 16u);
    for (const SoundChannel& c : system.channels) EXPECT_TRUE(isFree(c));
    // An open system started again is closed first: still one device, 16 free slots.
    system.soundCommand(kLoop);
    ASSERT_TRUE(system.init(folder.path(), ""));
    EXPECT_EQ(busySlots(system), 0);
}

TEST_F(SoundSystemTest, NoAudioDriverIsLogged) {
    kxtest::SdlLogCapture log;
    folder.write("sndeff.bin", tableOf({tone(0.1)}));
    // The override priority is needed because SDL lets an environment variable that selects the
    // driver win over a hint of normal priority.
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    kxport::sound::Failure failure;
    const bool ok = system.init(folder.path(), "", &failure);
    // Copied at once, before the hint is reset, since any later SDL call may replace the error
    // text.
    const std::string error = SDL_GetError();
    // Must happen before the assertions and whatever their outcome, or later tests in the same
    // process would find no driver.
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    EXPECT_FALSE(ok);
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    // The log line, the failure record and SDL's error say the same.
    EXPECT_EQ(failure.kind, kxport::sound::FailureKind::noAudio);
    EXPECT_EQ(error, failure.message);
    // Searching backwards from position 0 can match only at the very start, so this reads as
    // "begins with".
    EXPECT_EQ(error.rfind("no audio: ", 0), 0u) << error;
    EXPECT_EQ(log.soundLines(), std::vector<LogLine>{kxtest::warnAudio(error)});
}

// No sndeff.bin is written here, so the sounds can come only from the bank. A bank of 10 sounds is
// filled up to 256 clips, one of 300 keeps all of them, and a missing bank stops the start-up.
TEST_F(SoundSystemTest, VitaBankStartUp) {
    kxtest::SblkWriter ten;
    for (int i = 0; i < 10; ++i) ten.addSound({196, 0, 0, Bytes(32, 0x0C)});
    kxtest::SblkWriter many;
    for (int i = 0; i < 300; ++i) many.addSound({184, 0, 3, Bytes(32, 0)});
    folder.write("ten.bnk", ten.build());
    folder.write("many.bnk", many.build());

    const struct {
        const char* file;
        bool ok;
        std::size_t clips;
        LogLine line;
    } rows[] = {
        {"ten.bnk", true, 256, kxtest::info("sound effects: the Vita's (" + folder.file("ten.bnk") + ")")},
        {"many.bnk", true, 300, kxtest::info("sound effects: the Vita's (" + folder.file("many.bnk") + ")")},
        {"none.bnk", false, 0, kxtest::warnAudio(folder.file("none.bnk") + ": unreadable")},
    };
    for (const auto& row : rows) {
        // A fresh system for each row, so no table or device from the row before can make the next
        // one pass. Its destructor closes it at the end of the round.
        SoundSystem s;
        kxtest::SdlLogCapture log;
        EXPECT_EQ(s.init(folder.path(), folder.file(row.file)), row.ok) << row.file;
        EXPECT_EQ(s.effects.size(), row.clips) << row.file;
        EXPECT_EQ(s.device != 0, row.ok) << row.file;
        EXPECT_EQ(log.soundLines(), std::vector<LogLine>{row.line}) << row.file;
        if (row.ok) {
            // A Vita clip plays like a PC clip; the filled-in default clips play nothing.
            s.soundCommand(0);
            s.soundCommand(row.clips == 300 ? 299 : 200);  // 200 of the 10-sound bank is a filled-in default clip
            // In the bank of 300, sounds 0 and 299 both start, giving 2. In the bank of 10, sound
            // 0 starts and the filler at 200 takes no channel, giving 1.
            EXPECT_EQ(busySlots(s), row.clips == 300 ? 2 : 1) << row.file;
        }
    }
}

TEST_F(SoundSystemTest, StartUpEndsWithTheVoiceIndexes) {
    kxtest::SdlLogCapture log;
    // One index entry with offset 8 and size 8, followed by only four bytes. It still counts as a
    // clip, so start-up counts index entries without asking for the whole clip. The battle
    // container is absent and counts as 0.
    folder.write("voiceevnt.bin", kxtest::ByteWriter{}.le(8, 4).le(8, 4).zeros(4).bytes);
    start({tone(0.1)});
    EXPECT_EQ(system.voiceBanks[0].size(), 1u);
    EXPECT_EQ(log.soundLines(), std::vector<LogLine>{kxtest::info("voices: 1 story clips, 0 battle clips")});
}

TEST_F(SoundSystemTest, PlayLoopCategoryAndGain) {
    start({tone(0.2), tone(0.2)});
    // Indexed by category. The two values differ so that a channel's gain tells which volume was
    // applied to it.
    system.volumes = {0.5f, 0.8f};
    // Lists sounds that go to category 1 even when the command lacks the category bit. The third
    // command below depends on it.
    system.category1Sounds = {1};
    system.soundCommand(0x00C00000);  // sound 0, looping, category 1
    system.soundCommand(0x00000000);  // sound 0 once, category 0
    system.soundCommand(0x00000001);  // sound 1, listed in category1Sounds
    system.soundCommand(0xD131F000);  // every ignored bit (12-16, 20, 21, 24, 28, 30, 31): plays sound 0
    // None of these clips is freed before the checks, because only update frees a finished channel
    // and it is not called. Slots 0 to 3 therefore match the four commands in order.
    ASSERT_EQ(busySlots(system), 4);
    const SoundChannel& looped = system.channels[0];
    EXPECT_EQ(looped.sound, 0);
    EXPECT_TRUE(looped.loop);
    EXPECT_EQ(looped.category, 1);
    EXPECT_NEAR(gainOf(looped), 0.8f, kGainTolerance);
    EXPECT_FALSE(system.channels[1].loop);
    EXPECT_EQ(system.channels[1].category, 0);
    EXPECT_NEAR(gainOf(system.channels[1]), 0.5f, kGainTolerance);
    EXPECT_EQ(system.channels[2].category, 1);
    // The two are slot 0, by its category bit, and slot 2, by the list. Slots 1 and 3 play in
    // category 0.
    EXPECT_EQ(system.activeCount(), 2u);  // category-0 channels never count
}

TEST_F(SoundSystemTest, StopAndFadeWordPrecedence) {
    const struct {
        const char* name;
        // Bits 26, 27 and 25 fade out over 500, 1000 and 2000 ms; bits 18, 19 and 17 fade in over
        // the same times. Where a row sets two bits of one direction, the shorter time wins.
        std::uint32_t word;
        bool stopped;
        bool fadeIn;
        std::int32_t fadeMs;
    } rows[] = {
        {"stop with loop and fade bits", kStop | kLoop | 0x04000000 | 0x00040000, true, false, 0},
        {"fade out wins over fade in", 0x04000000 | 0x00040000, false, false, 500},
        {"26 and 25", 0x04000000 | 0x02000000, false, false, 500},
        {"27 and 25", 0x08000000 | 0x02000000, false, false, 1000},
        {"25", 0x02000000, false, false, 2000},
        {"18", 0x00040000, false, true, 500},
        {"19 and 17", 0x00080000 | 0x00020000, false, true, 1000},
        {"17", 0x00020000, false, true, 2000},
        {"18 with loop and category bits", 0x00040000 | kLoop | kCategory1, false, true, 500},
    };
    start({tone(0.5)});
    for (const auto& row : rows) {
        system.soundCommand(kLoop);
        system.soundCommand(kLoop);  // the same sound twice: one command acts on both
        // The command reads the clock itself, so its start time cannot be known exactly. It must
        // lie between this reading and the one taken just after.
        const std::uint64_t before = system.clock.nowMs();
        system.soundCommand(row.word);
        const std::uint64_t after = system.clock.nowMs();
        for (int slot = 0; slot < 2; ++slot) {
            const SoundChannel& c = system.channels[static_cast<std::size_t>(slot)];
            if (row.stopped) {
                EXPECT_TRUE(isFree(c)) << row.name;
                // A stopped channel has no stream left, so the gain check below must not run on
                // it.
                continue;
            }
            EXPECT_EQ(c.fadeIn, row.fadeIn) << row.name;
            EXPECT_EQ(c.fadeMs, row.fadeMs) << row.name;
            EXPECT_GE(c.fadeStartMs, before) << row.name;
            EXPECT_LE(c.fadeStartMs, after) << row.name;
            // A fade in silences the channel at once. A fade out leaves the gain at the default
            // 0.8 until update first runs.
            EXPECT_NEAR(gainOf(c), row.fadeIn ? 0.0f : 0.8f, kGainTolerance) << row.name;
        }
        EXPECT_EQ(busySlots(system), row.stopped ? 0 : 2) << row.name;
        // Frees both channels in the middle of their fades, so the next row again finds its two
        // plays in slots 0 and 1.
        system.soundCommand(kStop);
        EXPECT_EQ(busySlots(system), 0) << row.name;
    }
}

TEST_F(SoundSystemTest, FadeOfASoundNotPlayingChangesNothing) {
    start({tone(0.2), tone(0.2)});
    // Sound 1 sits in slot 0 on purpose. Were a fade to pick its channel by slot number instead of
    // by sound, the commands for sound 0 would hit this one.
    system.soundCommand(kLoop | 1);
    system.soundCommand(0x04000000);  // fade out sound 0, which is not playing
    system.soundCommand(0x00040000);
    EXPECT_EQ(busySlots(system), 1);
    EXPECT_EQ(system.channels[0].fadeMs, 0);
    EXPECT_NEAR(gainOf(system.channels[0]), 0.8f, kGainTolerance);
}

TEST_F(SoundSystemTest, FadeInRampsTheGainThenPlaysOn) {
    start({tone(0.5)});
    system.soundCommand(kLoop | kCategory1);
    system.soundCommand(0x00040000);  // 500 ms fade in
    SoundChannel& c = system.channels[0];
    EXPECT_EQ(gainOf(c), 0.0f);
    // Move the fade's start back to sit a known way into the fade.
    const std::uint64_t now = system.clock.nowMs();
    // Moving the start instead of sleeping keeps the test quick and the elapsed time known: at
    // least 200 of the 500 ms.
    c.fadeStartMs = now - 200;
    system.update();
    const std::uint64_t later = system.clock.nowMs();
    // update read the clock somewhere between now and later, so the gain has a range. The lower
    // end is 0.8 * 200 / 500 = 0.32; if 5 ms went by, the upper end is 0.8 * 205 / 500 = 0.328.
    const float least = 0.8f * (200.0f / 500.0f);
    const float most = 0.8f * (static_cast<float>(later - now + 200) / 500.0f);
    EXPECT_GE(gainOf(c), least - kGainTolerance);
    EXPECT_LE(gainOf(c), most + kGainTolerance);
    EXPECT_EQ(c.fadeMs, 500);

    // Elapsed time equal to the length already ends the fade. A fade in then clears its fields and
    // leaves the channel playing at full volume.
    c.fadeStartMs = system.clock.nowMs() - 500;
    system.update();
    EXPECT_NEAR(gainOf(c), 0.8f, kGainTolerance);
    EXPECT_EQ(c.fadeMs, 0);
    EXPECT_NE(c.stream, nullptr);
    EXPECT_EQ(system.activeCount(), 1u);
}

TEST_F(SoundSystemTest, FadeOutLowersTheGainAndFreesTheChannelAtItsEnd) {
    start({tone(0.5)});
    system.soundCommand(kLoop | kCategory1);
    system.soundCommand(0x04000000);  // 500 ms fade out
    SoundChannel& c = system.channels[0];
    EXPECT_NEAR(gainOf(c), 0.8f, kGainTolerance);  // untouched until the next update
    // Half of the 500 ms gives 0.8 * 0.5 = 0.4. Time that passes before update can only lower it,
    // so 0.4 is the upper limit.
    c.fadeStartMs = system.clock.nowMs() - 250;
    system.update();
    EXPECT_LE(gainOf(c), 0.4f + kGainTolerance);
    // Leaves room for a slow machine: the gain reaches 0.3 only after 312.5 ms, so update may run
    // up to about 62 ms late.
    EXPECT_GT(gainOf(c), 0.3f);
    // At its full length a fade out frees the channel, even a looping one, which update would
    // otherwise keep filled.
    c.fadeStartMs = system.clock.nowMs() - 500;
    system.update();
    // The reference is still good here because a freed channel is reset in its place; the list
    // keeps its 16 slots until close.
    EXPECT_TRUE(isFree(c));
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, LoopingChannelIsRefilledByWholeClips) {
    start({tone(0.1)});
    // SDL counts a stream's queue in bytes of the input format, so it can be compared directly
    // with the size of the stored clip.
    const int clipBytes = static_cast<int>(system.effects[0].samples.size());
    // With the device paused only the test takes data out of the stream, so
    // each refill decision is checked exactly, whatever the machine's load.
    ASSERT_TRUE(SDL_PauseAudioDevice(system.device));
    system.soundCommand(kLoop | kCategory1);
    SDL_AudioStream* stream = system.channels[0].stream;
    ASSERT_EQ(SDL_GetAudioStreamQueued(stream), clipBytes);
    SDL_AudioSpec output{};
    // Data comes out in the output format, which the device decides, so the size of a third of a
    // clip has to be worked out from it.
    ASSERT_TRUE(SDL_GetAudioStreamFormat(stream, nullptr, &output));
    // One thirtieth of a second is a third of the 0.1 second clip. For 48000 Hz stereo floats that
    // is 8 * 48000 / 30 = 12800 bytes.
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(SDL_AUDIO_FRAMESIZE(output) * output.freq / 30));  // 1/3 clip
    int refills = 0;
    for (int round = 0; round < 12; ++round) {
        ASSERT_GT(SDL_GetAudioStreamData(stream, taken.data(), static_cast<int>(taken.size())), 0) << round;
        const int before = SDL_GetAudioStreamQueued(stream);
        system.update();
        const int after = SDL_GetAudioStreamQueued(stream);
        // The refill rule: a whole clip is added once less than one is queued, and nothing
        // otherwise. With one clip queued, taking a third leaves two thirds, and the refill makes
        // it one and two thirds.
        EXPECT_EQ(after, before < clipBytes ? before + clipBytes : before) << "round " << round;
        refills += after > before ? 1 : 0;
        // Follows from the rule: a refill starts below one clip and adds one, so the queue stays
        // under two.
        EXPECT_LE(after, 2 * clipBytes);
    }
    // Twelve rounds take out about four clips and only one was queued at the start, so at least
    // three must have been added.
    EXPECT_GE(refills, 3);

    // On the running device: refilled again and again, never freed by update.
    ASSERT_TRUE(SDL_ResumeAudioDevice(system.device));
    int liveRefills = 0;
    EXPECT_TRUE(kxtest::waitUntil([&] { return liveRefills >= 3; },
                                  [&] {
                                      const int before = SDL_GetAudioStreamQueued(stream);
                                      system.update();
                                      // The device may drain the queue between the two readings,
                                      // which can hide a refill but never fake one. The count can
                                      // only be too low.
                                      liveRefills += SDL_GetAudioStreamQueued(stream) > before ? 1 : 0;
                                  }));
    // The stream must be the same one as at the start: refills go into the existing stream and do
    // not replace it.
    EXPECT_EQ(system.channels[0].stream, stream);
    EXPECT_EQ(system.activeCount(), 1u);
}

TEST_F(SoundSystemTest, OneShotChannelIsFreedOnceConsumed) {
    // Longer than the device's buffer, which may take a shorter clip whole at once.
    start({tone(0.5)});
    // Category 1, because activeCount would report 0 for a category 0 sound even while it plays.
    system.soundCommand(kCategory1);
    EXPECT_EQ(system.activeCount(), 1u);
    // update has to run inside the wait, since it is what notices the empty stream and frees the
    // channel.
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.channels[0].stream == nullptr; }, [&] { system.update(); }));
    EXPECT_TRUE(isFree(system.channels[0]));
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, ClipsEndingInAPartialFramePlayTheirWholeFrames) {
    start({tone(0.1)});
    // 16-bit stereo: 4-byte frames; 4n + 2 bytes leave half a frame at the end.
    constexpr std::size_t kWholeBytes = 4 * 2205;
    // 8820 bytes of whole frames and 2 more. SDL refuses data that does not end on a frame, so
    // passing all 8822 bytes would queue nothing.
    std::vector<std::uint8_t> samples(kWholeBytes + 2, 0x20);
    kxport::sound::SoundEffect clip;
    clip.channelCount = 2;
    clip.samples = std::move(samples);
    // Replaces the loaded table while the system is open, which works because a play looks its
    // clip up when the command arrives. Index 0 is for the one-shot row and index 1 for the
    // looping row.
    system.effects = {clip, clip};

    const struct {
        const char* name;
        std::uint32_t word;
    } rows[] = {{"one-shot", kCategory1}, {"looping", kCategory1 | kLoop | 1}};
    for (const auto& row : rows) {
        // Stops the device from taking data, so that the queue sizes below are exact.
        ASSERT_TRUE(SDL_PauseAudioDevice(system.device));
        system.soundCommand(row.word);
        SoundChannel& c = system.channels[0];
        ASSERT_NE(c.stream, nullptr) << row.name;
        SDL_AudioStream* stream = c.stream;
        EXPECT_EQ(SDL_GetAudioStreamQueued(stream), static_cast<int>(kWholeBytes)) << row.name;
        system.update();  // a looping one holds a whole clip: nothing added
        // The refill has to compare with the cut length. Measured against the full 8822 bytes, a
        // queue of 8820 would look short and a second clip would be added.
        EXPECT_EQ(SDL_GetAudioStreamQueued(stream), static_cast<int>(kWholeBytes)) << row.name;
        EXPECT_EQ(system.activeCount(), 1u) << row.name;

        ASSERT_TRUE(SDL_ResumeAudioDevice(system.device));
        if (c.loop) {
            // It is consumed and refilled, and counts while it plays, until stopped.
            int refills = 0;
            EXPECT_TRUE(kxtest::waitUntil([&] { return refills >= 2; },
                                          [&] {
                                              const int before = SDL_GetAudioStreamQueued(stream);
                                              system.update();
                                              refills += SDL_GetAudioStreamQueued(stream) > before ? 1 : 0;
                                          }))
                << row.name;
            EXPECT_EQ(system.activeCount(), 1u) << row.name;
            system.soundCommand(kStop | 1);
        } else {
            EXPECT_TRUE(kxtest::waitUntil([&] { return c.stream == nullptr; }, [&] { system.update(); })) << row.name;
        }
        EXPECT_TRUE(isFree(c)) << row.name;
        EXPECT_EQ(system.activeCount(), 0u) << row.name;
    }
}

// SDL_Quit destroys every stream and device; whatever the system does after
// it must not touch them (the address sanitizer build sees any access).
TEST_F(SoundSystemTest, SdlQuitBeforeCloseOnlyForgetsTheHandles) {
    folder.write("sndeff.bin", tableOf({tone(0.5)}));
    const char* endings[] = {"close", "destruction", "per-frame calls, then close"};
    for (const char* ending : endings) {
        // Each round ends SDL completely, so each must start it again. The extra start in the
        // first round does no harm, as SDL_Quit shuts down however often SDL was started.
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << ending;
        // Held by pointer so that one of the rounds can destroy the system at a chosen moment,
        // after SDL has gone.
        auto s = std::make_unique<SoundSystem>();
        ASSERT_TRUE(s->init(folder.path(), "")) << ending;
        s->soundCommand(kLoop | kCategory1);
        s->soundCommand(kCategory1);
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 1, 22050};
        // Put in by hand, together with the draining stream below, so that every kind of handle
        // the system holds is stale after SDL_Quit.
        s->voiceStream = SDL_CreateAudioStream(&spec, nullptr);
        s->drainingStreams.push_back({1, SDL_CreateAudioStream(&spec, nullptr)});
        SDL_Quit();

        // Compares pointers, not text, which works because the loop variable is copied from this
        // same array.
        if (ending == endings[1]) {
            s.reset();
            continue;
        }
        if (ending == endings[2]) {
            // The first call after SDL_Quit. It must notice that the streams are gone and drop the
            // handles instead of asking SDL about them; the channel list is empty afterwards.
            s->update();
            EXPECT_EQ(s->activeCount(), 0u) << ending;
            s->soundCommand(kStop);
            s->soundCommand(kLoop);  // no device any more: dropped
            s->soundCommand(0x04000000);
            EXPECT_TRUE(s->channels.empty()) << ending;
        }
        s->close();
        EXPECT_EQ(s->device, 0u) << ending;
        EXPECT_TRUE(s->channels.empty()) << ending;
        EXPECT_EQ(s->voiceStream, nullptr) << ending;
        EXPECT_TRUE(s->drainingStreams.empty()) << ending;
        EXPECT_FALSE(s->clock.isAttached()) << ending;
        EXPECT_EQ(s->effects.size(), 1u) << ending;
    }
}

TEST_F(SoundSystemTest, CallsFromAnotherThreadAreDroppedAndLoggedOnce) {
    kxtest::SdlLogCapture log;
    start({tone(0.5)});
    system.soundCommand(kLoop | kCategory1);
    // These starting values are ones the calls must change. Ending at 0 and false shows that the
    // refused calls really returned those answers.
    std::uint32_t countThere = 99;
    bool reopened = true;
    std::thread other([&] {
        system.soundCommand(kLoop | kCategory1);
        system.soundCommand(kStop);
        system.soundCommand(0x04000000);
        system.update();
        countThere = system.activeCount();
        system.close();
        reopened = system.init(folder.path(), "");  // refused, with SDL's error set on this thread
        SDL_CleanupTLS();
    });
    // Only after the join may this thread read the two results and the system's fields without
    // racing the other one.
    other.join();
    EXPECT_EQ(countThere, 0u);
    EXPECT_FALSE(reopened);
    ASSERT_EQ(system.channels.size(), 16u);
    EXPECT_NE(system.device, 0u);
    // The single busy channel is the loop started above. A second play would make it 2 and a stop
    // would make it 0.
    EXPECT_EQ(busySlots(system), 1);  // neither the second play nor the stop happened
    EXPECT_EQ(system.channels[0].fadeMs, 0);
    EXPECT_EQ(system.activeCount(), 1u);
    // The other thread made seven refused calls, yet a single line is expected, so a caller that
    // keeps doing this cannot flood the log.
    const std::vector<LogLine> once{kxtest::warnAudio("sound system: call from another thread dropped")};
    EXPECT_EQ(log.soundLines(), once);

    // Both threads at once: the other thread's calls never reach the channels
    // (the thread sanitizer build sees any shared access).
    std::atomic<bool> done{false};
    std::thread hammer([&] {
        while (!done.load()) {
            system.soundCommand(kLoop);
            system.update();
            (void)system.activeCount();
            system.soundCommand(kStop);
        }
    });
    // Each round plays and stops the same sound, so no slot stays busy. A play let in from the
    // other thread could leave one behind.
    for (int i = 0; i < 200; ++i) {
        system.soundCommand(kLoop);
        system.update();
        system.soundCommand(kStop);
    }
    done.store(true);
    hammer.join();
    EXPECT_EQ(busySlots(system), 0);
    // Still the one line from before: thousands of further refused calls add nothing while the
    // same start-up lasts.
    EXPECT_EQ(log.soundLines(), once);

    // A closed system may be started by another thread, which then owns it.
    system.close();
    bool started = false;
    std::thread starter([&] {
        // Ownership goes to the thread that runs init on a closed system. The play and close that
        // follow must come from that same thread.
        started = system.init(folder.path(), "");
        system.soundCommand(kLoop | kCategory1);
        system.close();
        SDL_CleanupTLS();  // SDL's per-thread error text, of a thread SDL did not start
    });
    starter.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(system.device, 0u);
}

// A hook of the embedding application that throws: the voice index and table
// loaders may contain it themselves (the start-up then goes on without what
// the hook should have served); whatever gets past them stops at init, which
// then returns false with no device open and says why. Nothing escapes.
TEST_F(SoundSystemTest, HooksThatThrowNeverEscapeStartUp) {
    folder.write("sndeff.bin", tableOf({tone(0.1)}));
    const LogLine failed = kxtest::warnAudio("sound system: start-up failed (exception)");
    using Locator = kxport::sound::VoiceLocator;
    const struct {
        const char* name;
        Locator locator;
    } rows[] = {
        {"voice locator, standard exception",
         [](const std::string&, std::string&, std::int64_t&, std::int64_t&) -> bool { throw std::runtime_error("locator"); }},
        {"voice locator, allocation failure",
         [](const std::string&, std::string&, std::int64_t&, std::int64_t&) -> bool { throw std::bad_alloc(); }},
        {"voice locator, not an exception class",
         [](const std::string&, std::string&, std::int64_t&, std::int64_t&) -> bool { throw 42; }},
    };
    for (const auto& row : rows) {
        SoundSystem s;
        s.voiceLocator = row.locator;  // called last, with the device open
        kxtest::SdlLogCapture log;
        const bool ok = s.init(folder.path(), "");
        // Either outcome is accepted, but not a half-open system: success means a device, 16
        // channels and an attached clock, and failure means none of them.
        EXPECT_EQ(s.device != 0, ok) << row.name;
        EXPECT_EQ(s.channels.size(), ok ? 16u : 0u) << row.name;
        EXPECT_EQ(s.clock.isAttached(), ok) << row.name;
        if (!ok) {
            const std::vector<LogLine> lines = log.soundLines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end()) << row.name;
        }
        s.voiceLocator = nullptr;
        // Uses the same object again, so a start-up broken off by an exception must leave nothing
        // behind that blocks the next one.
        EXPECT_TRUE(s.init(folder.path(), "")) << row.name << ": starts once the hook behaves";
    }

    // The asset reader runs while the table loads, before any audio call.
    struct ReaderGuard {
        // The reader is installed through a free function and not on a system, so it would stay
        // for later tests. The destructor removes it however this scope is left.
        ~ReaderGuard() { kxport::sound::removeAssetReader(); }
    } guard;
    kxport::sound::installAssetReader(folder.path(), [](const std::string&, std::vector<std::uint8_t>&) -> bool {
        throw std::runtime_error("asset reader");
    });
    SoundSystem s;
    kxtest::SdlLogCapture log;
    const bool ok = s.init(folder.path(), "");
    EXPECT_EQ(s.device != 0, ok);
    EXPECT_EQ(s.channels.size(), ok ? 16u : 0u);
    const std::vector<LogLine> lines = log.soundLines();
    // A start-up that fails without a log line is accepted here, as a table that cannot be read is
    // silent as well. If something was logged, it must be exactly the one line.
    if (!ok && !lines.empty()) {
        EXPECT_EQ(lines, std::vector<LogLine>{failed});
    }
}

// CAF integer samples are signed at every width: an 8-bit clip, written by
// libsndfile or by the tests' own writer, with either byte-order flag, plays
// as signed 8-bit and sounds as libsndfile reads it.
TEST_F(SoundSystemTest, EightBitCafClipsPlayAsSigned) {
    constexpr int kFrames = 2205;
    std::vector<float> sine(2 * kFrames);
    for (std::size_t i = 0; i < sine.size(); ++i) {
        // Samples alternate left and right, so i / 2 is the frame number. The right channel is
        // shifted by 1.3 radians, which makes swapped channels visible in the comparison.
        sine[i] = 0.9f * static_cast<float>(std::sin(static_cast<double>(i / 2) * 0.0627 + (i % 2 == 0 ? 0.0 : 1.3)));
    }
    const struct {
        const char* name;
        int endian;
    } written[] = {{"libsndfile, little-endian flag", SF_ENDIAN_LITTLE}, {"libsndfile, big-endian flag", SF_ENDIAN_BIG}};
    std::vector<std::string> names;
    std::vector<Bytes> clips;
    for (const auto& w : written) {
        // The list's size serves as a counter and gives sine0.caf and sine1.caf.
        const std::string path = folder.file(std::string("sine") + std::to_string(names.size()) + ".caf");
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = 2;
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_S8 | w.endian;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << w.name << ": " << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_float(file, sine.data(), kFrames), kFrames);
        // The file must be closed before it is read back, since libsndfile may finish writing it
        // only then.
        sf_close(file);
        names.push_back(path);
        clips.push_back(fileBytes(path));
    }
    // Every 8-bit value once, through the tests' own writer; libsndfile reads
    // its bytes as the signed values.
    Bytes ramp(256);
    for (int i = 0; i < 256; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (std::uint32_t flags : {0u, 2u}) {
        const std::string path = folder.file("ramp" + std::to_string(flags) + ".caf");
        clips.push_back(cafImage(ramp, 22050.0, flags, 1, 8));
        folder.write("ramp" + std::to_string(flags) + ".caf", clips.back());
        names.push_back(path);
        const std::vector<float> read = sndfileSamples(path);
        ASSERT_EQ(read.size(), 256u) << path;
        for (int i = 0; i < 256; ++i) {
            // Checks the reference before relying on it. Byte 200, for example, is -56 when signed
            // and must read as -56 / 128 = -0.4375.
            ASSERT_EQ(read[static_cast<std::size_t>(i)], static_cast<float>(static_cast<std::int8_t>(i)) / 128.0f) << i;
        }
    }

    start(clips);
    for (std::uint32_t i = 0; i < clips.size(); ++i) {
        system.soundCommand(kLoop | i);
        // Clip i lands in channel i because the first free slot is taken and nothing in this loop
        // frees one.
        const SoundChannel& c = system.channels[i];
        ASSERT_NE(c.stream, nullptr) << names[i];
        SDL_AudioSpec source{};
        ASSERT_TRUE(SDL_GetAudioStreamFormat(c.stream, &source, nullptr));
        EXPECT_EQ(source.format, SDL_AUDIO_S8) << names[i];

        const std::vector<float> expected = sndfileSamples(names[i]);
        const auto& samples = system.effects[i].samples;
        // Converts the stored bytes by the format the system gave its stream. This checks the
        // choice of format without depending on what the device plays.
        const std::vector<float> played = convertedBySdl(source, samples.data(), samples.size());
        ASSERT_EQ(played.size(), expected.size()) << names[i];
        ASSERT_FALSE(expected.empty()) << names[i];
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // The margin is one 8-bit step. Signed data taken as unsigned would be off by a full
            // 1.0, since byte 0 would become -1 instead of 0.
            ASSERT_NEAR(played[k], expected[k], 1.0f / 128.0f) << names[i] << " sample " << k;
        }
    }
}

TEST_F(SoundSystemTest, SeventeenthPlayIsIgnored) {
    start({tone(0.2), tone(0.2)});
    for (int i = 0; i < 16; ++i) system.soundCommand(kLoop);
    ASSERT_EQ(busySlots(system), 16);
    // Differs from the sixteen others in both sound and category, so taking over any slot would
    // show in one of the two checks below.
    system.soundCommand(kLoop | kCategory1 | 1);
    for (const SoundChannel& c : system.channels) EXPECT_EQ(c.sound, 0);
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, PlaysThatCannotBeServedAreDropped) {
    // The last arguments of cafImage are rate, flags, channels and bits per sample. Each entry
    // after the first is unplayable for a reason of its own, named in the rows below.
    start({tone(0.1), Bytes{}, cafImage({1, 2, 3}, 22050.0, 2, 1, 24), cafImage(Bytes(8, 0), 22050.0, 3, 1, 64),
           cafImage({1, 2}, 0.0), cafImage({1, 2}, 22050.0, 2, 0, 16)});
    const struct {
        const char* name;
        std::uint32_t index;
    } rows[] = {
        {"index equal to the table size", 6}, {"index 4095", 4095},       {"entry without samples", 1},
        {"24-bit integers", 2},               {"64-bit floats", 3},        {"rate 0: no stream", 4},
        {"no channels: no stream", 5},
    };
    for (const auto& row : rows) {
        system.soundCommand(row.index | kLoop);
        EXPECT_EQ(busySlots(system), 0) << row.name;
        // Every slot is checked in full, because a play refused halfway, after its slot was
        // chosen, must not leave a sound number or loop flag behind.
        for (const SoundChannel& c : system.channels) EXPECT_TRUE(isFree(c)) << row.name;
    }
}

// A play that does not start says why, through its failure record and SDL's
// error; stops and fades have nothing to refuse.
TEST_F(SoundSystemTest, PlaysThatDoNotStartSayWhy) {
    using kxport::sound::Failure;
    using kxport::sound::FailureKind;
    Failure failure;
    // The system has not been started yet, so the missing device is reported before the index is
    // even looked at: the table is empty as well.
    EXPECT_FALSE(system.soundCommand(0, &failure));
    EXPECT_EQ(failure.kind, FailureKind::noDevice);
    EXPECT_STREQ(failure.message, "sound system not open");

    start({tone(0.1), Bytes{}, cafImage({1, 2, 3}, 22050.0, 2, 1, 24), cafImage({1, 2}, 0.0)});
    const struct {
        const char* name;
        std::uint32_t index;
        FailureKind kind;
        // A null pointer marks the row whose text comes from SDL. There the message only has to be
        // non-empty and equal to SDL's error.
        const char* reason;  // SDL's own words for an SDL refusal: only its kind is checked
    } rows[] = {
        {"index past the table", 4, FailureKind::unreadable, "no such sound"},
        {"entry without samples", 1, FailureKind::badData, "no playable samples"},
        {"24-bit integers", 2, FailureKind::badData, "no playable samples"},
        {"rate 0: SDL refuses the stream", 3, FailureKind::sdl, nullptr},
    };
    for (const auto& row : rows) {
        // Clears the result of the row before, so a call that reported nothing could not pass with
        // an old reason.
        failure = Failure{};
        EXPECT_FALSE(system.soundCommand(row.index, &failure)) << row.name;
        EXPECT_EQ(failure.kind, row.kind) << row.name;
        if (row.reason != nullptr) {
            EXPECT_STREQ(failure.message, row.reason) << row.name;
        }
        EXPECT_STRNE(failure.message, "") << row.name;
        EXPECT_STREQ(SDL_GetError(), failure.message) << row.name;
    }
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(system.soundCommand(kLoop));
    EXPECT_FALSE(system.soundCommand(0, &failure));
    EXPECT_EQ(failure.kind, FailureKind::overBudget);
    EXPECT_STREQ(failure.message, "all 16 channels busy");
    // Sound 1 is not playing and all channels are taken, yet the call succeeds: a fade needs no
    // free channel and no match.
    EXPECT_TRUE(system.soundCommand(1 | kxport::sound::command::kFadeOut10));
    // One stop ends all sixteen loops of sound 0, which is what lets the next play succeed.
    EXPECT_TRUE(system.soundCommand(0 | kxport::sound::command::kStop));
    EXPECT_TRUE(system.soundCommand(0, &failure));
}

TEST_F(SoundSystemTest, StreamFormatFollowsTheClip) {
    const struct {
        const char* name;
        // In these rows flag value 1 means floating point and 2 means little-endian: 3 is a
        // little-endian float and 0 a big-endian integer. For 8-bit samples the byte order makes
        // no difference.
        std::uint32_t flags;
        std::uint32_t bits;
        SDL_AudioFormat format;
    } rows[] = {
        {"float little-endian", 3, 32, SDL_AUDIO_F32LE}, {"float big-endian", 1, 32, SDL_AUDIO_F32BE},
        {"8-bit with big-endian flag", 0, 8, SDL_AUDIO_S8}, {"8-bit", 2, 8, SDL_AUDIO_S8},
        {"16-bit little-endian", 2, 16, SDL_AUDIO_S16LE},    {"16-bit big-endian", 0, 16, SDL_AUDIO_S16BE},
        {"32-bit integer little-endian", 2, 32, SDL_AUDIO_S32LE}, {"32-bit integer big-endian", 0, 32, SDL_AUDIO_S32BE},
    };
    std::vector<Bytes> clips;
    // 64 bytes is a whole number of stereo frames at every width used, from 32 frames at 8 bits to
    // 8 frames at 32 bits, so nothing is cut off.
    for (const auto& row : rows) clips.push_back(cafImage(Bytes(64, 0), 16000.0, row.flags, 2, row.bits));
    start(clips);
    for (std::uint32_t i = 0; i < std::size(rows); ++i) {
        // Eight one-shots fit into the 16 channels, and without a call to update none is freed, so
        // clip i stays in channel i.
        system.soundCommand(i);
        const SoundChannel& c = system.channels[i];
        ASSERT_NE(c.stream, nullptr) << rows[i].name;
        SDL_AudioSpec source{};
        ASSERT_TRUE(SDL_GetAudioStreamFormat(c.stream, &source, nullptr));
        EXPECT_EQ(source.format, rows[i].format) << rows[i].name;
        EXPECT_EQ(source.channels, 2) << rows[i].name;
        EXPECT_EQ(source.freq, 16000) << rows[i].name;
    }
}

TEST_F(SoundSystemTest, CommandsWithoutADevice) {
    SoundSystem idle;
    idle.effects.push_back({});
    // Gives the sound something to play, so that the missing device is what stops it and not an
    // empty clip.
    idle.effects[0].samples = {1, 2};
    for (std::uint32_t word : {0u, kLoop | kCategory1, kStop, 0x04000000u, 0x00040000u}) idle.soundCommand(word);
    idle.update();
    EXPECT_TRUE(idle.channels.empty());
    EXPECT_EQ(idle.activeCount(), 0u);

    start({tone(0.1)});
    system.soundCommand(kLoop);
    system.close();
    // The table survives close, so sound 0 still exists here. Only the closed device keeps it from
    // playing.
    for (std::uint32_t word : {0u, kStop, 0x04000000u}) system.soundCommand(word);
    system.update();
    EXPECT_TRUE(system.channels.empty());
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, DrainingStreamsAreDestroyedOnceQuietAndVoiceStreamCounts) {
    start({tone(0.1)});
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 1, 22050};
    // Never given any data, so it counts as quiet at the first update and is destroyed there.
    SDL_AudioStream* quiet = SDL_CreateAudioStream(&spec, &spec);
    SDL_AudioStream* busy = SDL_CreateAudioStream(&spec, &spec);  // unbound: keeps its data
    const Bytes data(400, 0);
    SDL_PutAudioStreamData(busy, data.data(), static_cast<int>(data.size()));
    // From here on the system owns both streams. The test must not destroy them itself.
    system.drainingStreams = {{1, quiet}, {2, busy}};
    system.update();
    ASSERT_EQ(system.drainingStreams.size(), 1u);
    // The key shows that the right one was kept: the stream that still holds 400 bytes.
    EXPECT_EQ(system.drainingStreams[0].key, 2);
    EXPECT_EQ(system.activeCount(), 0u);  // draining streams never count

    SDL_AudioStream* voice = SDL_CreateAudioStream(&spec, &spec);
    SDL_PutAudioStreamData(voice, data.data(), static_cast<int>(data.size()));
    system.voiceStream = voice;
    // No channel is playing, so the 1 can come only from the voice stream and the data it still
    // holds.
    EXPECT_EQ(system.activeCount(), 1u);
    system.close();  // destroys the voice stream and the draining one
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_TRUE(system.drainingStreams.empty());
}

}  // namespace
