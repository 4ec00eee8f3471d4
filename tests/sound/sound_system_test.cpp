// The sound engine against the real SDL 3 and a real playback device: the
// private PulseAudio null sink or SDL's dummy driver (CTest runs each case on both).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "caf_image.h"
#include "sblk_writer.h"
#include "sdl_log_capture.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using kxtest::cafImage;
using kxtest::LogLine;
using kxport::sound::SoundChannel;
using kxport::sound::SoundSystem;

constexpr std::uint32_t kLoop = 0x00800000;
constexpr std::uint32_t kCategory1 = 0x00400000;
constexpr std::uint32_t kStop = 0x20000000;
constexpr float kGainTolerance = 1e-6f;

// A sound table file of the given clip images, in order.
Bytes tableOf(const std::vector<Bytes>& clips) {
    const auto tableBytes = static_cast<std::uint32_t>(8 * clips.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    Bytes payload;
    for (const Bytes& clip : clips) {
        entries.emplace_back(tableBytes + static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(clip.size()));
        payload.insert(payload.end(), clip.begin(), clip.end());
    }
    return kxtest::tableImage(entries, payload);
}

// `seconds` of 16-bit mono at 22050 Hz as a CAF clip.
Bytes tone(double seconds) {
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return cafImage(samples);
}

bool isFree(const SoundChannel& c) {
    return c.stream == nullptr && c.sound == -1 && !c.loop && c.category == 0 && !c.fadeIn && c.fadeStartMs == 0 &&
           c.fadeMs == 0;
}

int busySlots(const SoundSystem& s) {
    return static_cast<int>(std::count_if(s.channels.begin(), s.channels.end(), [](const SoundChannel& c) { return c.stream != nullptr; }));
}

float gainOf(const SoundChannel& c) { return SDL_GetAudioStreamGain(c.stream); }

class SoundSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
    void TearDown() override {
        system.close();
        SDL_Quit();
    }

    // Writes the table and starts the system on it.
    void start(const std::vector<Bytes>& clips) {
        folder.write("sndeff.bin", tableOf(clips));
        ASSERT_TRUE(system.init(folder.path(), "")) << SDL_GetError();
    }

    kxtest::TempFolder folder;
    SoundSystem system;
};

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
    EXPECT_FALSE(system.init(folder.path(), ""));
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    EXPECT_TRUE(system.effects.empty());
    EXPECT_TRUE(log.soundLines().empty());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(SoundSystemTest, CloseRepeatsAndInitReopens) {
    system.close();  // never opened
    EXPECT_TRUE(system.channels.empty());
    start({tone(0.1)});
    system.soundCommand(kLoop);
    system.volumes[1] = 0.3f;
    system.close();
    system.close();
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    EXPECT_FALSE(system.clock.isAttached());
    EXPECT_EQ(system.effects.size(), 1u);  // the table stays
    EXPECT_EQ(system.volumes[1], 0.3f);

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
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    const bool ok = system.init(folder.path(), "");
    const std::string error = SDL_GetError();
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    EXPECT_FALSE(ok);
    EXPECT_EQ(system.device, 0u);
    EXPECT_TRUE(system.channels.empty());
    EXPECT_EQ(log.soundLines(), std::vector<LogLine>{kxtest::warnAudio("no audio: " + error)});
}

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
            EXPECT_EQ(busySlots(s), row.clips == 300 ? 2 : 1) << row.file;
        }
    }
}

TEST_F(SoundSystemTest, StartUpEndsWithTheVoiceIndexes) {
    kxtest::SdlLogCapture log;
    folder.write("voiceevnt.bin", kxtest::ByteWriter{}.le(8, 4).le(8, 4).zeros(4).bytes);
    start({tone(0.1)});
    EXPECT_EQ(system.voiceBanks[0].size(), 1u);
    EXPECT_EQ(log.soundLines(), std::vector<LogLine>{kxtest::info("voices: 1 story clips, 0 battle clips")});
}

TEST_F(SoundSystemTest, PlayLoopCategoryAndGain) {
    start({tone(0.2), tone(0.2)});
    system.volumes = {0.5f, 0.8f};
    system.category1Sounds = {1};
    system.soundCommand(0x00C00000);  // sound 0, looping, category 1
    system.soundCommand(0x00000000);  // sound 0 once, category 0
    system.soundCommand(0x00000001);  // sound 1, listed in category1Sounds
    system.soundCommand(0xD131F000);  // every ignored bit (12-16, 20, 21, 24, 28, 30, 31): plays sound 0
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
    EXPECT_EQ(system.activeCount(), 2u);  // category-0 channels never count
}

TEST_F(SoundSystemTest, StopAndFadeWordPrecedence) {
    const struct {
        const char* name;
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
        const std::uint64_t before = system.clock.nowMs();
        system.soundCommand(row.word);
        const std::uint64_t after = system.clock.nowMs();
        for (int slot = 0; slot < 2; ++slot) {
            const SoundChannel& c = system.channels[static_cast<std::size_t>(slot)];
            if (row.stopped) {
                EXPECT_TRUE(isFree(c)) << row.name;
                continue;
            }
            EXPECT_EQ(c.fadeIn, row.fadeIn) << row.name;
            EXPECT_EQ(c.fadeMs, row.fadeMs) << row.name;
            EXPECT_GE(c.fadeStartMs, before) << row.name;
            EXPECT_LE(c.fadeStartMs, after) << row.name;
            EXPECT_NEAR(gainOf(c), row.fadeIn ? 0.0f : 0.8f, kGainTolerance) << row.name;
        }
        EXPECT_EQ(busySlots(system), row.stopped ? 0 : 2) << row.name;
        system.soundCommand(kStop);
        EXPECT_EQ(busySlots(system), 0) << row.name;
    }
}

TEST_F(SoundSystemTest, FadeOfASoundNotPlayingChangesNothing) {
    start({tone(0.2), tone(0.2)});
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
    c.fadeStartMs = now - 200;
    system.update();
    const std::uint64_t later = system.clock.nowMs();
    const float least = 0.8f * (200.0f / 500.0f);
    const float most = 0.8f * (static_cast<float>(later - now + 200) / 500.0f);
    EXPECT_GE(gainOf(c), least - kGainTolerance);
    EXPECT_LE(gainOf(c), most + kGainTolerance);
    EXPECT_EQ(c.fadeMs, 500);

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
    c.fadeStartMs = system.clock.nowMs() - 250;
    system.update();
    EXPECT_LE(gainOf(c), 0.4f + kGainTolerance);
    EXPECT_GT(gainOf(c), 0.3f);
    c.fadeStartMs = system.clock.nowMs() - 500;
    system.update();
    EXPECT_TRUE(isFree(c));
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, LoopingChannelIsRefilledByWholeClips) {
    start({tone(0.1)});
    const int clipBytes = static_cast<int>(system.effects[0].samples.size());
    system.soundCommand(kLoop | kCategory1);
    SDL_AudioStream* stream = system.channels[0].stream;
    bool refilled = false;
    for (int i = 0; i < 40; ++i) {
        SDL_Delay(15);
        const int before = SDL_GetAudioStreamQueued(stream);
        system.update();
        const int after = SDL_GetAudioStreamQueued(stream);
        ASSERT_EQ(system.channels[0].stream, stream) << "a looping channel is never freed by update";
        // The device goes on consuming between the two reads, by far less than a clip.
        if (before < clipBytes) {
            EXPECT_GT(after, before) << "a whole clip added at round " << i;
            refilled = true;
        } else {
            EXPECT_LE(after, before) << "nothing added at round " << i;
        }
        EXPECT_GT(after, 0) << "ran dry at round " << i;
        EXPECT_LE(after, 2 * clipBytes);
    }
    EXPECT_TRUE(refilled);
    EXPECT_EQ(system.activeCount(), 1u);
}

TEST_F(SoundSystemTest, OneShotChannelIsFreedOnceConsumed) {
    start({tone(0.05)});
    system.soundCommand(kCategory1);
    EXPECT_EQ(system.activeCount(), 1u);
    const Uint64 deadline = SDL_GetTicks() + 5000;
    while (system.channels[0].stream != nullptr && SDL_GetTicks() < deadline) {
        SDL_Delay(10);
        system.update();
    }
    EXPECT_TRUE(isFree(system.channels[0]));
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, SeventeenthPlayIsIgnored) {
    start({tone(0.2), tone(0.2)});
    for (int i = 0; i < 16; ++i) system.soundCommand(kLoop);
    ASSERT_EQ(busySlots(system), 16);
    system.soundCommand(kLoop | kCategory1 | 1);
    for (const SoundChannel& c : system.channels) EXPECT_EQ(c.sound, 0);
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, PlaysThatCannotBeServedAreDropped) {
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
        for (const SoundChannel& c : system.channels) EXPECT_TRUE(isFree(c)) << row.name;
    }
}

TEST_F(SoundSystemTest, StreamFormatFollowsTheClip) {
    const struct {
        const char* name;
        std::uint32_t flags;
        std::uint32_t bits;
        SDL_AudioFormat format;
    } rows[] = {
        {"float little-endian", 3, 32, SDL_AUDIO_F32LE}, {"float big-endian", 1, 32, SDL_AUDIO_F32BE},
        {"8-bit with big-endian flag", 0, 8, SDL_AUDIO_U8}, {"8-bit", 2, 8, SDL_AUDIO_U8},
        {"16-bit little-endian", 2, 16, SDL_AUDIO_S16LE},    {"16-bit big-endian", 0, 16, SDL_AUDIO_S16BE},
        {"32-bit integer little-endian", 2, 32, SDL_AUDIO_S32LE}, {"32-bit integer big-endian", 0, 32, SDL_AUDIO_S32BE},
    };
    std::vector<Bytes> clips;
    for (const auto& row : rows) clips.push_back(cafImage(Bytes(64, 0), 16000.0, row.flags, 2, row.bits));
    start(clips);
    for (std::uint32_t i = 0; i < std::size(rows); ++i) {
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
    idle.effects[0].samples = {1, 2};
    for (std::uint32_t word : {0u, kLoop | kCategory1, kStop, 0x04000000u, 0x00040000u}) idle.soundCommand(word);
    idle.update();
    EXPECT_TRUE(idle.channels.empty());
    EXPECT_EQ(idle.activeCount(), 0u);

    start({tone(0.1)});
    system.soundCommand(kLoop);
    system.close();
    for (std::uint32_t word : {0u, kStop, 0x04000000u}) system.soundCommand(word);
    system.update();
    EXPECT_TRUE(system.channels.empty());
    EXPECT_EQ(system.activeCount(), 0u);
}

TEST_F(SoundSystemTest, DrainingStreamsAreDestroyedOnceQuietAndVoiceStreamCounts) {
    start({tone(0.1)});
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 1, 22050};
    SDL_AudioStream* quiet = SDL_CreateAudioStream(&spec, &spec);
    SDL_AudioStream* busy = SDL_CreateAudioStream(&spec, &spec);  // unbound: keeps its data
    const Bytes data(400, 0);
    SDL_PutAudioStreamData(busy, data.data(), static_cast<int>(data.size()));
    system.drainingStreams = {{1, quiet}, {2, busy}};
    system.update();
    ASSERT_EQ(system.drainingStreams.size(), 1u);
    EXPECT_EQ(system.drainingStreams[0].key, 2);
    EXPECT_EQ(system.activeCount(), 0u);  // draining streams never count

    SDL_AudioStream* voice = SDL_CreateAudioStream(&spec, &spec);
    SDL_PutAudioStreamData(voice, data.data(), static_cast<int>(data.size()));
    system.voiceStream = voice;
    EXPECT_EQ(system.activeCount(), 1u);
    system.close();  // destroys the voice stream and the draining one
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_TRUE(system.drainingStreams.empty());
}

}  // namespace
