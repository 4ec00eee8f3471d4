// Opens the default playback device of the driver under test through SDL 3,
// plays a short stream and sees the device consume it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "wait_until.h"

TEST(AudioSmoke, DefaultDevicePlaysAndConsumesAStream) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    const char* wanted = std::getenv("SDL_AUDIO_DRIVER");
    // With the variable unset, SDL chooses the driver and its name is not checked.
    if (wanted != nullptr) {
        EXPECT_STREQ(wanted, SDL_GetCurrentAudioDriver());
    }

    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    ASSERT_NE(device, 0u) << SDL_GetError();
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 1, 22050};
    // No output format yet: binding sets it to the device's, and SDL converts from spec.
    SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, nullptr);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_BindAudioStream(device, stream)) << SDL_GetError();

    const std::vector<Sint16> tone(2205, 1000);  // 0.1 s
    // SDL counts in bytes, not samples: 2205 * 2 = 4410.
    const int bytes = static_cast<int>(tone.size() * sizeof(Sint16));
    ASSERT_TRUE(SDL_PutAudioStreamData(stream, tone.data(), bytes));
    // Marks the end of the input, so the converter does not hold back the last samples waiting for
    // more.
    ASSERT_TRUE(SDL_FlushAudioStream(stream));
    EXPECT_GT(SDL_GetAudioStreamQueued(stream), 0);

    // Both calls return -1 on error, which also ends this wait; the equality checks after it tell
    // an error from a drained stream.
    EXPECT_TRUE(kxtest::waitUntil(
        [&] { return SDL_GetAudioStreamQueued(stream) <= 0 && SDL_GetAudioStreamAvailable(stream) <= 0; }));
    EXPECT_EQ(SDL_GetAudioStreamQueued(stream), 0);
    EXPECT_EQ(SDL_GetAudioStreamAvailable(stream), 0);

    SDL_DestroyAudioStream(stream);
    SDL_CloseAudioDevice(device);
    SDL_Quit();
}
