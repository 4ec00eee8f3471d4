// SoundSystem::pause and resume against a real device (the null sink and SDL's
// dummy driver): everything stops where it is, the clock with it, and goes on.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"
#include "wait_until.h"

namespace {

using kxport::sound::SoundSystem;
using kxtest::Bytes;

constexpr std::uint32_t kFadeOut1000Ms = 0x08000000;

// `seconds` of a 16-bit mono square wave at 22050 Hz as a CAF clip.
Bytes squareClip(double seconds) {
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return kxtest::cafImage(samples);
}

// A voice container of one clip: the index (offset, size), then the clip.
Bytes voiceContainer(const Bytes& clip) {
    kxtest::ByteWriter w;
    w.le(8, 4).le(clip.size(), 4).raw(clip);
    return w.bytes;
}

std::uint64_t wallMs() { return SDL_GetTicksNS() / 1000000u; }

class SoundSystemPause : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        const Bytes effect = squareClip(3.0);
        folder.write("sndeff.bin", kxtest::tableImage({{8, static_cast<std::uint32_t>(effect.size())}}, effect));
        folder.write("voicebtl.bin", voiceContainer(squareClip(3.0)));
    }
    void TearDown() override {
        system.close();
        SDL_Quit();
    }
    // Calls update every 10 ms for `ms` milliseconds.
    void updateFor(int ms) {
        const std::uint64_t end = wallMs() + static_cast<std::uint64_t>(ms);
        while (wallMs() < end) {
            system.update();
            SDL_Delay(10);
        }
    }

    kxtest::TempFolder folder;
    SoundSystem system;
};

// A one-shot effect fading out, and a voice: paused, neither the device, the
// voice nor the fade moves, however long update runs; resumed, all go on,
// the fade from where it stood.
TEST_F(SoundSystemPause, EverythingStopsWhereItIsAndGoesOn) {
    ASSERT_TRUE(system.init(folder.path(), ""));
    system.soundCommand(0);
    system.soundCommand(kFadeOut1000Ms);
    ASSERT_TRUE(system.playVoice(1, 0));
    SDL_AudioStream* effect = system.channels[0].stream;
    ASSERT_NE(effect, nullptr);
    const int queuedAtStart = SDL_GetAudioStreamQueued(effect);
    ASSERT_TRUE(kxtest::waitUntil([&] { return SDL_GetAudioStreamQueued(effect) < queuedAtStart; },
                                  [&] { system.update(); }));
    ASSERT_TRUE(kxtest::waitUntil([&] { return system.voiceSeconds() > 0.0; }, [&] { system.update(); }));

    const std::uint64_t wallBefore = wallMs();
    const std::uint64_t clockBefore = system.clock.nowMs();
    system.pause();
    system.pause();  // changes nothing
    EXPECT_TRUE(system.isPaused());
    // What the device was taking when paused settles: nothing moves between
    // two looks 50 ms apart.
    int lastQueued = -1;
    double lastHeard = -1.0;
    ASSERT_TRUE(kxtest::waitUntil(
        [&] {
            const int nowQueued = SDL_GetAudioStreamQueued(effect);
            const double nowHeard = system.voiceSeconds();
            const bool still = nowQueued == lastQueued && nowHeard == lastHeard;
            lastQueued = nowQueued;
            lastHeard = nowHeard;
            return still;
        },
        [] { SDL_Delay(50); }));
    system.update();  // the fade's gain at the clock's frozen time, from here on
    const int queued = SDL_GetAudioStreamQueued(effect);
    const double heard = system.voiceSeconds();
    const float gain = SDL_GetAudioStreamGain(effect);
    const std::uint64_t clockPaused = system.clock.nowMs();
    updateFor(600);
    EXPECT_EQ(SDL_GetAudioStreamQueued(effect), queued);
    EXPECT_EQ(system.voiceSeconds(), heard);
    EXPECT_EQ(SDL_GetAudioStreamGain(effect), gain);
    EXPECT_EQ(system.clock.nowMs(), clockPaused);
    EXPECT_EQ(system.channels[0].stream, effect);
    EXPECT_TRUE(system.voicePlaying());
    EXPECT_GT(gain, 0.0f);

    system.resume();
    system.resume();
    EXPECT_FALSE(system.isPaused());
    const std::uint64_t clockAfter = system.clock.nowMs();
    const std::uint64_t wallAfter = wallMs();
    // The clock stood still for the whole stay, at least the 650 ms slept.
    EXPECT_LE(clockAfter - clockBefore + 650, wallAfter - wallBefore + 2);
    EXPECT_TRUE(kxtest::waitUntil([&] { return SDL_GetAudioStreamQueued(effect) < queued; }, [&] { system.update(); }));
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.voiceSeconds() > heard; }, [&] { system.update(); }));
    // The fade goes on from where it stood and ends the effect.
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.channels[0].stream == nullptr; }, [&] { system.update(); }));
}

// Safe in every state: a closed system ignores both; close ends a pause and
// init starts unpaused; another thread's calls are dropped.
TEST_F(SoundSystemPause, SafeInEveryState) {
    system.pause();
    EXPECT_FALSE(system.isPaused());
    system.resume();
    ASSERT_TRUE(system.init(folder.path(), ""));
    system.pause();
    std::thread([&] {
        system.resume();
        EXPECT_FALSE(system.isPaused());
    }).join();
    EXPECT_TRUE(system.isPaused());
    EXPECT_TRUE(system.clock.isHeld());
    system.close();
    EXPECT_FALSE(system.isPaused());
    system.resume();
    ASSERT_TRUE(system.init(folder.path(), ""));
    EXPECT_FALSE(system.isPaused());
    EXPECT_FALSE(system.clock.isHeld());
    // A sound started while paused waits, then plays.
    system.pause();
    system.soundCommand(0);
    SDL_AudioStream* effect = system.channels[0].stream;
    ASSERT_NE(effect, nullptr);
    const int queued = SDL_GetAudioStreamQueued(effect);
    updateFor(300);
    EXPECT_EQ(SDL_GetAudioStreamQueued(effect), queued);
    system.resume();
    EXPECT_TRUE(kxtest::waitUntil([&] { return SDL_GetAudioStreamQueued(effect) < queued; }, [&] { system.update(); }));
}

}  // namespace
