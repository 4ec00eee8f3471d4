// kxsound play through the engine on a real device (CTest runs each case on
// the private PulseAudio null sink and on SDL's dummy driver).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "kxport/sound/sound_system.h"
#include "kxsound_run.h"
#include "platform.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using kxtest::runTool;
using kxtest::TempFolder;

// `seconds` of a 16-bit mono square wave at 22050 Hz as a CAF clip.
Bytes tone(double seconds) {
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return kxtest::cafImage(samples);
}

double secondsIn(const std::string& out) {
    const auto at = out.find(" after ");
    return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 7));
}

TEST(KxsoundPlay, OneShotsOfATableABankAndALoneClipPlayToTheirEnd) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({Bytes{}, tone(0.2)}));
    dir.write("clip.caf", tone(0.1));
    kxtest::SblkWriter bank;
    bank.addSound(kxtest::wave(184, 3, kxtest::hevagFrames(300, 9)));
    dir.write("bank.bin", bank.build());
    const std::vector<std::vector<std::string>> runs = {
        {"play", dir.file("fx.bin"), "1"}, {"play", dir.file("bank.bin"), "0"}, {"play", dir.file("clip.caf"), "0", "--category", "1"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1]);
        const auto r = runTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("sound " + args[2] + ": ended after ", 0), 0u) << r.out;
        EXPECT_NE(r.err.find("kxsound: sound " + args[2] + " of "), std::string::npos) << r.err;
    }
}

TEST(KxsoundPlay, LoopFadesInAndOutByTheEnginesCommandWords) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    const auto r = runTool({"play", dir.file("fx.bin"), "0", "--loop", "--fade-in", "500", "--fade-out-after", "0.3",
                            "--fade-out", "500", "--category", "1", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("sound 0: faded out after ", 0), 0u) << r.out;
    // The fade out starts 0.3 s in and lasts 0.5 s; a 0.05 s loop never ends by itself.
    EXPECT_GE(secondsIn(r.out), 0.8);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// The signal is raised at play's first look for one, as a user's would land
// while the sound plays.
int playSignal = 0;
int playPolls = 0;
void raiseInPlay(const char* work) {
    if (std::strcmp(work, "play") == 0 && ++playPolls == 1) std::raise(playSignal);
}

TEST(KxsoundPlay, CtrlCAndSigtermStopALoopingSoundWithTheShellsStatus) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    struct Case {
        int signal;
        int code;
        const char* ending;
    };
    for (const Case c : {Case{SIGINT, 130, "Ctrl-C"}, Case{SIGTERM, 143, "SIGTERM"}}) {
        SCOPED_TRACE(c.ending);
        playSignal = c.signal;
        playPolls = 0;
        kxport::kxsound::setStopPollHook(raiseInPlay);
        const auto r = runTool({"play", dir.file("fx.bin"), "0", "--loop"});
        kxport::kxsound::setStopPollHook(nullptr);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("sound 0: stopped by ") + c.ending + " after ", 0), 0u) << r.out;
    }
    // Outside a run the signals are the process's own again.
    EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_DFL);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

TEST(KxsoundPlay, VolumeSetsTheCategorysGain) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    const auto r = runTool({"play", dir.file("fx.bin"), "0", "--category", "1", "--volume", "0.25"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(", category 1 at volume 0.25"), std::string::npos) << r.err;
    const auto plain = runTool({"play", dir.file("fx.bin"), "0"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.err.find(", category 0 at volume 0.80"), std::string::npos) << plain.err;
}

// The engine's setter that --volume uses: held to 0..1, other categories and
// NaN ignored, playing channels of the category at the new gain at once.
TEST(KxsoundPlay, EngineVolumeSetterReachesPlayingChannels) {
    TempFolder dir;
    dir.write("sndeff.bin", kxtest::tableOf({tone(0.05)}));
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    {
        kxport::sound::SoundSystem system;
        ASSERT_TRUE(system.init(dir.path(), "")) << SDL_GetError();
        namespace command = kxport::sound::command;
        system.soundCommand(0 | command::kLoop | command::kCategory1);
        system.soundCommand(0 | command::kLoop);
        ASSERT_NE(system.channels[0].stream, nullptr);
        ASSERT_NE(system.channels[1].stream, nullptr);
        struct Step {
            int category;
            float gain;
            float volume0, volume1;
        };
        const Step steps[] = {{1, 0.3f, 0.8f, 0.3f}, {1, 7.0f, 0.8f, 1.0f}, {0, -1.0f, 0.0f, 1.0f},
                              {2, 0.5f, 0.0f, 1.0f}, {-1, 0.5f, 0.0f, 1.0f}, {0, std::nanf(""), 0.0f, 1.0f}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.category);
            system.setVolume(step.category, step.gain);
            EXPECT_EQ(system.volumes[0], step.volume0);
            EXPECT_EQ(system.volumes[1], step.volume1);
            EXPECT_EQ(SDL_GetAudioStreamGain(system.channels[0].stream), step.volume1);
            EXPECT_EQ(SDL_GetAudioStreamGain(system.channels[1].stream), step.volume0);
        }
    }
    SDL_Quit();
}

// An AT9 voice of a battle container plays through the engine's playVoice,
// decoded as it goes, until its last sample has played.
TEST(KxsoundPlay, At9VoicePlaysToItsEnd) {
    TempFolder dir;
    const kxtest::atrac9::ToneClip clip = kxtest::atrac9::toneClip(7, 2, 48, 1, 374, 100);  // 48 kHz stereo, 1.01 s
    dir.write("voicebtl.bin", kxtest::voiceContainerOf({tone(0.05), clip.file}));
    const auto r = runTool({"play", dir.file("voicebtl.bin"), "1"});
#if KX_TEST_ATRAC9
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("voice 1: ended after ", 0), 0u) << r.out;
    // The voice counts as ended once the device has taken its last samples,
    // up to the device's 100 ms buffer before they are heard.
    EXPECT_GE(secondsIn(r.out), 0.85);
    EXPECT_NE(r.err.find("kxsound: voice 1 of " + dir.file("voicebtl.bin") + " (battle bank): "), std::string::npos) << r.err;
#else
    EXPECT_EQ(r.code, kxport::kxsound::kExitBadData);
    EXPECT_EQ(r.err, "kxsound: " + dir.file("voicebtl.bin") + ": ATRAC9 not built\n");
#endif
}

// A voice plays once at the voice volume: the effects' options are refused
// before anything plays. A disc image's upper-case container name is a voice
// container too, and the head line gives the clip's format and length.
TEST(KxsoundPlay, VoiceRefusesEffectOptionsAndShowsItsClip) {
    TempFolder dir;
    Bytes container = kxtest::voiceContainerOf({tone(0.05), tone(0.05)});
    for (int b = 12; b < 16; ++b) container[static_cast<std::size_t>(b)] = 0xFF;  // entry 1 runs past the end: size 0
    dir.write("VOICEBTL.BIN", container);
    const std::string path = dir.file("VOICEBTL.BIN");
    struct Case {
        std::vector<std::string> options;
        const char* option;
    };
    for (const Case& c : {Case{{"--loop"}, "--loop"}, Case{{"--fade-in", "500"}, "--fade-in"},
                          Case{{"--category", "0"}, "--category"}}) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = {"play", path, "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = runTool(args);
        EXPECT_EQ(r.code, kxport::kxsound::kExitUsage);
        EXPECT_EQ(r.err, "kxsound: " + path + ": " + c.option + " is for sound effects; a voice plays once at the voice volume\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    const auto played = runTool({"play", path, "0", "--volume", "0.5"});
    EXPECT_EQ(played.code, 0) << played.err;
    EXPECT_NE(played.err.find("kxsound: voice 0 of " + path + " (battle bank): CAF, 22050 Hz, 1 ch, 0.050 s at voice volume 0.50\n"),
              std::string::npos)
        << played.err;

    // A zero-size entry is bad data in a file that reads well.
    const auto empty = runTool({"play", path, "1"});
    EXPECT_EQ(empty.code, kxport::kxsound::kExitBadData);
    EXPECT_EQ(empty.err, "kxsound: " + path + ": voice clip of size 0\n");
}

// A voice entry the engine refuses ends the run with its reason and status,
// before anything plays.
TEST(KxsoundPlay, BadVoiceEntryFailsWithTheEnginesReason) {
    TempFolder dir;
    Bytes broken = kxtest::atrac9::toneClip(7, 0, 2, 2, 0, 0).file;
    broken[kxtest::atrac9::kFmtData + 24] ^= 1;  // another subformat
    dir.write("voicebtl.bin", kxtest::voiceContainerOf({Bytes(64, 0x5A), broken}));
    struct Case {
        const char* number;
        const char* reason;
    };
    for (const Case c : {Case{"0", "not an AT9 or CAF clip"}, Case{"1", "not ATRAC9"}}) {
        SCOPED_TRACE(c.number);
        const auto r = runTool({"play", dir.file("voicebtl.bin"), c.number});
        EXPECT_EQ(r.code, kxport::kxsound::kExitBadData);
        EXPECT_EQ(r.err, "kxsound: " + dir.file("voicebtl.bin") + ": " + c.reason + "\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

#if KX_TEST_ATRAC9
// A superframe that does not decode cuts the voice short: what was queued
// plays, and the run fails as a bad clip, naming the superframe.
TEST(KxsoundPlay, VoiceCutShortByABrokenSuperframeFails) {
    TempFolder dir;
    kxtest::atrac9::ToneClip clip = kxtest::atrac9::toneClip(7, 0, 30, 1, 0, 0);
    const std::size_t dataAt = clip.file.size() - clip.stream.data.size();
    const auto superframe = static_cast<std::size_t>(clip.stream.superframeBytes);
    std::fill_n(clip.file.begin() + static_cast<std::ptrdiff_t>(dataAt + 10 * superframe), superframe, std::uint8_t{0});
    dir.write("voicebtl.bin", kxtest::voiceContainerOf({clip.file}));
    const auto r = runTool({"play", dir.file("voicebtl.bin"), "0"});
    EXPECT_EQ(r.code, kxport::kxsound::kExitBadData) << r.err;
    EXPECT_EQ(r.out.rfind("voice 0: ended after ", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("kxsound: " + dir.file("voicebtl.bin") + ": voice 1/0: superframe 10 does not decode\n"),
              std::string::npos)
        << r.err;
}
#endif

TEST(KxsoundPlay, NoAudioIsAFailureWithTheEnginesReason) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    ASSERT_TRUE(SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE));
    const auto r = runTool({"play", dir.file("fx.bin"), "0"});
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    EXPECT_EQ(r.code, kxport::kxsound::kExitFailure);
    EXPECT_EQ(r.err.rfind("kxsound: " + dir.file("fx.bin") + ": no audio: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

}  // namespace
