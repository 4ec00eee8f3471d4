// The sound system when its playback device goes away and comes back, on a
// private server of this program's own: PulseAudio (run through
// scripts/pulse_null_sink.sh run), or PipeWire when SDL_AUDIO_DRIVER is
// "pipewire" (scripts/pipewire_null_sink.sh run); the cases take its sink
// away and stop the server. The system opens the default device, so SDL
// moves its streams to whatever device becomes the default; the set-up's SDL
// carries the fixes that make that hold when the last sink goes and when the
// server itself goes (scripts/patches/sdl3). What was playing goes on,
// nothing is counted as playing for good while no device is there, and
// nothing builds up.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "pipewire_control.h"
#include "pulse_control.h"
#include "sdl_log_capture.h"
#include "temp_folder.h"
#include "wait_until.h"

namespace {

using kxport::sound::SoundSystem;
using kxtest::Bytes;
using namespace kxtest::pulse;

constexpr std::uint32_t kLoop = 0x00800000;

// `seconds` of a 16-bit mono square wave at 22050 Hz as a CAF clip.
Bytes squareClip(double seconds) {
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return kxtest::cafImage(samples);
}

// A voice container of two clips: a long one and a short one.
Bytes voiceContainer(const Bytes& first, const Bytes& second) {
    kxtest::ByteWriter w;
    w.le(16, 4).le(first.size(), 4).le(16 + first.size(), 4).le(second.size(), 4).raw(first).raw(second);
    return w.bytes;
}

std::uint64_t wallMs() { return SDL_GetTicksNS() / 1000000u; }

// The server the program runs on, and its sinks: "null", the one it starts
// with, and "other". On PipeWire the nodes are named "kx_null", "kx_other".
bool onPipewire() {
    const char* driver = SDL_getenv("SDL_AUDIO_DRIVER");
    return driver != nullptr && std::string(driver) == "pipewire";
}
std::string pipewireName(const std::string& sink) { return "kx_" + sink; }
bool sinkThere(const std::string& sink = "null") {
    return onPipewire() ? kxtest::pipewire::hasSink(pipewireName(sink)) : !sinkIndex(sink).empty();
}
bool removeSink(const std::string& sink = "null") {
    if (onPipewire()) return kxtest::pipewire::removeSink(pipewireName(sink));
    const std::string module = moduleOfSink(sink);
    if (module.empty()) return false;
    unloadModule(module);
    return true;
}
bool addSink(const std::string& sink = "null") {
    return onPipewire() ? kxtest::pipewire::addSink(pipewireName(sink)) : !loadSink(sink).empty();
}
bool server(const char* verb) { return onPipewire() ? kxtest::pipewire::serverScript(verb) : serverScript(verb); }
// Whether a device of the system plays on the sink: a client stream of the
// sink (PulseAudio), a stream linked into it (PipeWire).
bool playsOnSink(const std::string& sink = "null") {
    return onPipewire() ? kxtest::pipewire::linksIntoSink(pipewireName(sink)) > 0 : streamsOn(sink) > 0;
}

// SDL's playback devices, " id:name" each: a device SDL never heard go
// stays listed.
std::string playbackDevices() {
    int count = 0;
    SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
    std::string list;
    for (int i = 0; i < count; ++i) list += " " + std::to_string(devices[i]) + ":" + SDL_GetAudioDeviceName(devices[i]);
    SDL_free(devices);
    return list;
}

// How many times the sound system logged `text` (audio category).
int logged(const kxtest::SdlLogCapture& log, const std::string& text) {
    int count = 0;
    for (const kxtest::LogLine& line : log.lines()) count += line.category == SDL_LOG_CATEGORY_AUDIO && line.message == text;
    return count;
}

class SoundSystemDeviceLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        // A case that failed half-way may have left the sink away.
        if (!sinkThere()) {
            ASSERT_TRUE(addSink() && kxtest::waitUntil([] { return sinkThere(); }));
        }
        ASSERT_TRUE(sinkThere()) << "the private server has no null sink";
        const Bytes effect = squareClip(0.5);
        folder.write("sndeff.bin", kxtest::tableImage({{8, static_cast<std::uint32_t>(effect.size())}}, effect));
        folder.write("voicebtl.bin", voiceContainer(squareClip(300.0), squareClip(0.3)));
    }
    void TearDown() override {
        system.close();
        SDL_Quit();
    }
    // A game's frame: its events pumped (SDL delivers device events then),
    // then the system's update.
    void update() {
        SDL_PumpEvents();
        system.update();
    }
    // A looping effect and a long voice, both on the sink.
    void startPlaying() {
        ASSERT_TRUE(system.init(folder.path(), "")) << SDL_GetError();
        system.soundCommand(0 | kLoop);
        ASSERT_TRUE(system.playVoice(1, 0));
        ASSERT_TRUE(kxtest::waitUntil([] { return playsOnSink(); }, [&] { update(); }))
            << "the system's device never reached the sink";
    }
    // Waits until the system's device is a stream of the sink again and the
    // voice moves on; says how long that took after `since`.
    void expectPlayingAgain(std::uint64_t since, const char* what) {
        ASSERT_TRUE(kxtest::waitUntil([] { return playsOnSink(); }, [&] { update(); }))
            << what << ": the sound did not come back";
        std::printf("%s: back on the sink %llu ms after it was there again\n", what,
                    static_cast<unsigned long long>(wallMs() - since));
        const double heard = system.voiceSeconds();
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.voiceSeconds() > heard + 0.2; }, [&] { update(); }))
            << what << ": the voice does not go on";
        EXPECT_TRUE(system.voicePlaying()) << what;
        ASSERT_NE(system.channels[0].stream, nullptr) << what << ": the looping effect was lost";
        EXPECT_TRUE(system.channels[0].loop);
    }

    kxtest::TempFolder folder;
    kxtest::SdlLogCapture log;
    SoundSystem system;
};

// The default sink taken away while another is there: SDL moves the streams
// there at once, and that is no loss to report.
TEST_F(SoundSystemDeviceLoss, DefaultSinkGoneWhileAnotherIsThere) {
    ASSERT_TRUE(addSink("other"));
    ASSERT_TRUE(kxtest::waitUntil([] { return sinkThere("other"); }));
    startPlaying();
    ASSERT_TRUE(removeSink());
    const std::uint64_t gone = wallMs();
    ASSERT_TRUE(kxtest::waitUntil([] { return playsOnSink("other"); }, [&] { update(); }))
        << "the sound did not move to the other sink; SDL's playback devices:" << playbackDevices();
    std::printf("default sink gone: on the other sink %llu ms later\n", static_cast<unsigned long long>(wallMs() - gone));
    const double heard = system.voiceSeconds();
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.voiceSeconds() > heard + 0.2; }, [&] { update(); }));
    EXPECT_FALSE(system.deviceLost());
    EXPECT_EQ(logged(log, "sound system: audio device lost"), 0);
    system.close();
    EXPECT_TRUE(removeSink("other"));
    ASSERT_TRUE(addSink());
    ASSERT_TRUE(kxtest::waitUntil([] { return sinkThere() && !sinkThere("other"); }));
}

// The server stopped and started again, with the system holding the only
// reference to SDL audio and with the application holding one of its own:
// the sound comes back by itself, and an init on the new server plays.
TEST_F(SoundSystemDeviceLoss, ServerStoppedAndStartedAgain) {
    for (const bool applicationHoldsAudio : {false, true}) {
        SCOPED_TRACE(applicationHoldsAudio ? "the application holds SDL audio" : "only the system holds SDL audio");
        if (applicationHoldsAudio) {
            ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
        }
        startPlaying();
        ASSERT_TRUE(server("stop"));
        log.clear();
        const std::uint64_t lost = wallMs();
        EXPECT_TRUE(kxtest::waitUntil([&] { return wallMs() - lost > 300 && system.deviceLost(); }, [&] { update(); }));
        ASSERT_TRUE(server("start"));
        expectPlayingAgain(wallMs(), "server started again");
        EXPECT_TRUE(kxtest::waitUntil([&] { return !system.deviceLost(); }, [&] { update(); }));
        EXPECT_EQ(logged(log, "sound system: audio device lost"), 1);
        EXPECT_EQ(logged(log, "sound system: audio device back"), 1);

        system.close();
        startPlaying();
        system.close();
        if (applicationHoldsAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

// Every sink gone, then one back, a hundred times: each time the sound comes
// back, and neither the system nor SDL keeps anything per loss. (The waits ask
// the system first: asking the server starts a program.)
TEST_F(SoundSystemDeviceLoss, LastSinkGoneAndBackAHundredTimes) {
    const int rounds = 100;
    startPlaying();
    int allocationsAfterWarmUp = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(removeSink());
        ASSERT_TRUE(kxtest::waitUntil([&] { return system.deviceLost() && !sinkThere(); }, [&] { update(); }))
            << "the loss went unheard: sink there " << sinkThere() << ", lost " << system.deviceLost()
            << ", SDL's playback devices:" << playbackDevices();
        ASSERT_TRUE(addSink());
        ASSERT_TRUE(kxtest::waitUntil([&] { return !system.deviceLost() && playsOnSink(); }, [&] { update(); }))
            << "the sound did not come back: on the sink " << playsOnSink() << ", lost " << system.deviceLost();
        ASSERT_NE(system.channels[0].stream, nullptr);
        if (round == 9) allocationsAfterWarmUp = SDL_GetNumAllocations();
    }
    expectPlayingAgain(wallMs(), "after the last loss");
    EXPECT_EQ(logged(log, "sound system: audio device lost"), rounds);
    EXPECT_EQ(logged(log, "sound system: audio device back"), rounds);
    // A loss that left a block behind would show as one more a round.
    EXPECT_LT(SDL_GetNumAllocations(), allocationsAfterWarmUp + (rounds - 10) / 2);
}

// With no device at all, sounds started meanwhile play out unheard instead
// of being counted as playing for good.
TEST_F(SoundSystemDeviceLoss, NothingPlaysForGoodWithoutADevice) {
    ASSERT_TRUE(system.init(folder.path(), "")) << SDL_GetError();
    ASSERT_TRUE(removeSink());
    ASSERT_TRUE(kxtest::waitUntil([&] { return system.deviceLost() && !sinkThere(); }, [&] { update(); }));
    system.soundCommand(0x00400000);  // a category 1 effect, counted by activeCount
    ASSERT_TRUE(system.playVoice(1, 1));
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.activeCount() == 0 && !system.voicePlaying(); },
                                  [&] { update(); }));
    ASSERT_TRUE(addSink());
    const std::uint64_t back = wallMs();
    system.soundCommand(0 | kLoop);
    ASSERT_TRUE(system.playVoice(1, 0));
    expectPlayingAgain(back, "sink added after none");
}

}  // namespace
