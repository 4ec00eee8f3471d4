// SDL's PulseAudio driver when playback devices go away and come back, on a
// private server of this test's own (run through scripts/pulse_null_sink.sh
// run, never the shared one: the cases unload its sinks). A stream opened on
// the default device must outlive the loss of every sink and play on the sink
// that comes back, with no crash and no hang: the set-up's SDL carries the
// fixes in scripts/patches/sdl3 (without them the first unload crashes the
// process, about one removal in three deadlocks it, and a stream never comes
// back from a server that was restarted).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pulse_control.h"
#include "wait_until.h"

namespace {

using namespace kxtest::pulse;

class PulseDeviceLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "pulseaudio");
        ASSERT_FALSE(sinkIndex("null").empty()) << "the private server has no sink named null";
        const SDL_AudioSpec spec{SDL_AUDIO_S16, 1, 48000};
        stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        ASSERT_NE(stream, nullptr) << SDL_GetError();
        // A minute of silence: the stream never runs dry during a case.
        const std::vector<Sint16> silence(48000 * 60);
        ASSERT_TRUE(SDL_PutAudioStreamData(stream, silence.data(), static_cast<int>(silence.size() * 2)));
        ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));
        ASSERT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; })) << "the stream never reached the sink";
    }
    void TearDown() override {
        if (stream) SDL_DestroyAudioStream(stream);
        SDL_Quit();
    }

    SDL_AudioStream* stream = nullptr;
};

// Every sink unloaded, then one of the same name loaded again, ten times: the
// stream comes back to it each time.
TEST_F(PulseDeviceLoss, LastSinkRemovedAndAddedBack) {
    for (int round = 0; round < 10; ++round) {
        const std::string module = moduleOfSink("null");
        ASSERT_FALSE(module.empty()) << "round " << round;
        unloadModule(module);
        ASSERT_TRUE(kxtest::waitUntil([] { return sinkIndex("null").empty(); })) << "round " << round;
        SDL_Delay(200);  // SDL hears of the loss; nothing to play on meanwhile
        ASSERT_FALSE(loadSink("null").empty()) << "round " << round;
        EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; }))
            << "round " << round << ": the stream did not come back to the new sink";
    }
    EXPECT_GT(SDL_GetAudioStreamQueued(stream), 0);
}

// The default sink unloaded while another exists: the stream moves there, and
// back to a new default.
TEST_F(PulseDeviceLoss, DefaultSinkRemovedWhileAnotherExists) {
    const std::string other = loadSink("kx_other");
    ASSERT_FALSE(other.empty());
    unloadModule(moduleOfSink("null"));
    EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("kx_other") > 0; })) << "the stream did not move";
    ASSERT_FALSE(loadSink("null").empty());
    pactlRows("set-default-sink null");
    EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; })) << "the stream did not follow the default";
    unloadModule(other);
}

// The server stopped mid-stream and started again, three times: SDL's driver
// connects to the new server and the stream plays on its sink.
TEST_F(PulseDeviceLoss, ServerKilledAndStartedAgain) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(serverScript("stop")) << "round " << round;
        ASSERT_TRUE(kxtest::waitUntil([] { return sinkIndex("null").empty(); })) << "round " << round << ": the server is still there";
        ASSERT_TRUE(serverScript("start")) << "round " << round;
        EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; }))
            << "round " << round << ": the stream did not come back to the new server";
    }
    EXPECT_GT(SDL_GetAudioStreamQueued(stream), 0);
}

}  // namespace
