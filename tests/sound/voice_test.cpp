// Voices against the real SDL 3 and a real playback device (the null sink or
// the dummy driver), with AT9 clips made by the tone writer and, for the
// samples that reach SDL, libavcodec's own decoding as the reference.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "byte_writer.h"
#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "sdl_log_capture.h"
#include "temp_folder.h"
#include "wait_until.h"
#include "atrac9_writer.h"
#if KX_TEST_ATRAC9
#include "atrac9_reference.h"
#endif

namespace {

using kxport::sound::Failure;
using kxport::sound::FailureKind;
using kxport::sound::SoundSystem;
using kxtest::Bytes;

// A voice container: the index table (offset from the bank's start, size),
// then the clips. An empty clip stands for an entry that runs past the end of
// the bank, which the index reader turns into a size-0 entry.
Bytes voiceContainer(const std::vector<Bytes>& clips) {
    kxtest::ByteWriter w;
    std::uint64_t at = 8 * clips.size();
    for (const Bytes& clip : clips) {
        w.le(at, 4).le(clip.empty() ? 0x7FFFFFF0u : clip.size(), 4);
        at += clip.size();
    }
    for (const Bytes& clip : clips) w.raw(clip);
    return w.bytes;
}

Bytes cafVoice() {
    Bytes samples(2 * 4410);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = static_cast<std::uint8_t>(i % 64);
    return kxtest::cafImage(samples, 22050.0);
}

class SoundSystemVoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
    }
    void TearDown() override {
        system.close();
        SDL_Quit();
    }
    // Writes the battle container and starts the system.
    void start(const std::vector<Bytes>& clips) {
        folder.write("voicebtl.bin", voiceContainer(clips));
        ASSERT_TRUE(system.init(folder.path(), ""));
        ASSERT_EQ(system.voiceBanks[1].size(), clips.size());
    }
    bool playsOut(std::chrono::milliseconds deadline = kxtest::kGenerousDeadline) {
        return kxtest::waitUntil([&] { return system.activeCount() == 0 && system.voiceStream == nullptr; },
                                 [&] { system.update(); }, deadline);
    }

    kxtest::TempFolder folder;
    SoundSystem system;
};

// The failures that leave a playing voice alone, and those of a closed system.
TEST_F(SoundSystemVoice, RefusesWhatItCannotPlayAndKeepsTheVoiceThatPlays) {
    Failure failure;
    SoundSystem closed;
    EXPECT_FALSE(closed.playVoice(1, 0, &failure));
    EXPECT_EQ(failure.kind, FailureKind::noDevice);

    Bytes notAudio(64, 0x5A);
    Bytes badRiff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes badCaf = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    start({cafVoice(), {}, notAudio, badRiff, badCaf, cafVoice()});
    kxtest::SdlLogCapture log;
    ASSERT_TRUE(system.playVoice(1, 0));
    SDL_AudioStream* playing = system.voiceStream;
    ASSERT_NE(playing, nullptr);

    struct Case {
        const char* what;
        int bank;
        std::uint32_t clip;
        FailureKind kind;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"bank -1", -1, 0, FailureKind::unreadable, "no such voice bank"},
        {"bank 2", 2, 0, FailureKind::unreadable, "no such voice bank"},
        {"story bank without clips", 0, 0, FailureKind::unreadable, "no such voice clip"},
        {"clip past the index", 1, 6, FailureKind::unreadable, "no such voice clip"},
        {"size 0", 1, 1, FailureKind::unreadable, "voice clip of size 0"},
        {"neither AT9 nor CAF", 1, 2, FailureKind::badData, "not an AT9 or CAF clip"},
        {"broken RIFF", 1, 3, FailureKind::badData, "missing fmt, fact or data chunk"},
        {"broken CAF", 1, 4, FailureKind::badData, "missing desc or data chunk"},
    };
    std::size_t warnings = 0;
    for (const Case& c : cases) {
        failure = Failure{};
        EXPECT_FALSE(system.playVoice(c.bank, c.clip, &failure)) << c.what;
        EXPECT_EQ(failure.kind, c.kind) << c.what;
        EXPECT_NE(std::string(failure.message).find(c.reason), std::string::npos) << c.what << ": " << failure.message;
        EXPECT_STREQ(SDL_GetError(), failure.message) << c.what;
        EXPECT_EQ(system.voiceStream, playing) << c.what;
        EXPECT_TRUE(system.drainingStreams.empty()) << c.what;
        const auto lines = log.lines();
        const auto voiceLines = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const kxtest::LogLine& l) {
            return l.message.rfind("voice: ", 0) == 0 && l.priority == SDL_LOG_PRIORITY_WARN;
        }));
        EXPECT_EQ(voiceLines, ++warnings) << c.what;
    }

    // The container vanishes after start-up: nothing left to read.
    std::remove(folder.file("voicebtl.bin").c_str());
    failure = Failure{};
    EXPECT_FALSE(system.playVoice(1, 5, &failure));
    EXPECT_EQ(failure.kind, FailureKind::unreadable);
    EXPECT_NE(std::string(failure.message).find("cannot be opened"), std::string::npos) << failure.message;
    EXPECT_EQ(system.voiceStream, playing);
    EXPECT_TRUE(playsOut());
}

// Calls from another thread are refused as the effect commands are.
TEST_F(SoundSystemVoice, CallsFromAnotherThreadAreRefused) {
    start({cafVoice()});
    ASSERT_TRUE(system.playVoice(1, 0));
    SDL_AudioStream* playing = system.voiceStream;
    struct Stray {
        SoundSystem* system;
        Failure failure;
        bool played = true;
    } stray{&system, {}};
    SDL_Thread* thread = SDL_CreateThread(
        [](void* data) -> int {
            auto& s = *static_cast<Stray*>(data);
            s.played = s.system->playVoice(1, 0, &s.failure);
            s.system->stopVoice();
            s.system->stopVoice(100);
            s.system->setVoiceVolume(0.1f);
            return 0;
        },
        "voice-stray", &stray);
    ASSERT_NE(thread, nullptr);
    SDL_WaitThread(thread, nullptr);
    EXPECT_FALSE(stray.played);
    EXPECT_EQ(stray.failure.kind, FailureKind::wrongThread);
    EXPECT_EQ(system.voiceStream, playing);
    EXPECT_FLOAT_EQ(system.voiceVolume, 0.8f);
}

TEST_F(SoundSystemVoice, CafVoicePlaysAndStopsAtOnce) {
    start({cafVoice()});
    EXPECT_FLOAT_EQ(system.voiceVolume, 0.8f);
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_EQ(system.activeCount(), 1u);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(system.voiceStream), 0.8f);
    system.setVoiceVolume(0.5f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(system.voiceStream), 0.5f);
    EXPECT_TRUE(playsOut());

    ASSERT_TRUE(system.playVoice(1, 0));
    system.stopVoice();
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_EQ(system.activeCount(), 0u);
    ASSERT_EQ(system.drainingStreams.size(), 1u);
    EXPECT_EQ(system.drainingStreams[0].key, (1 << 16) | 0);
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.drainingStreams.empty(); }, [&] { system.update(); }));
    system.stopVoice();  // no voice: nothing
    system.stopVoice(500);
    EXPECT_TRUE(system.drainingStreams.empty());
}

namespace a9 = kxtest::atrac9;

using a9::ToneClip;
using a9::toneClip;

#if !KX_TEST_ATRAC9

// Without the ATRAC9 decoder AT9 voices are refused; CAF voices still play.
TEST_F(SoundSystemVoice, AnAt9VoiceIsRefusedWithoutTheDecoder) {
    start({toneClip(7, 0, 4, 1, 0, 0).file, cafVoice()});
    Failure failure;
    EXPECT_FALSE(system.playVoice(1, 0, &failure));
    EXPECT_EQ(failure.kind, FailureKind::badData);
    EXPECT_NE(std::string(failure.message).find("ATRAC9 not built"), std::string::npos) << failure.message;
    EXPECT_TRUE(system.playVoice(1, 1));
    EXPECT_TRUE(playsOut());
}

#else

// What SDL mixes for the device, caught after the mix: floats, interleaved.
struct Capture {
    std::mutex mutex;
    std::vector<float> samples;
    int channels = 0;
    int freq = 0;

    static void SDLCALL receive(void* data, const SDL_AudioSpec* spec, float* buffer, int bytes) {
        auto& self = *static_cast<Capture*>(data);
        std::lock_guard<std::mutex> lock(self.mutex);
        self.channels = spec->channels;
        self.freq = spec->freq;
        const auto count = static_cast<std::size_t>(bytes) / sizeof(float);
        if (self.samples.size() + count <= self.samples.capacity()) self.samples.insert(self.samples.end(), buffer, buffer + count);
    }
};

// Every clip of a container plays in full, counted by activeCount until it
// has played out, and leaves no stream behind.
TEST_F(SoundSystemVoice, EachClipOfAContainerPlaysInFull) {
    std::vector<Bytes> clips;
    clips.push_back(toneClip(7, 0, 12, 1, 374, 100).file);   // 48 kHz mono
    clips.push_back(toneClip(6, 2, 10, 2, 0, 0).file);       // 44.1 kHz stereo
    clips.push_back(toneClip(3, 0, 20, 3, 1000, 300).file);  // 22.05 kHz mono, delay past the first superframe
    clips.push_back(toneClip(7, 2, 1, 4, 64, 900).file);     // shorter than one superframe
    start(clips);
    for (std::uint32_t k = 0; k < clips.size(); ++k) {
        Failure failure;
        ASSERT_TRUE(system.playVoice(1, k, &failure)) << k << ": " << failure.message;
        EXPECT_NE(system.voiceStream, nullptr) << k;
        EXPECT_EQ(system.activeCount(), 1u) << k;
        EXPECT_TRUE(playsOut()) << k;
        EXPECT_TRUE(system.drainingStreams.empty()) << k;
    }
}

// The samples the device mixes are libavcodec's decoding of the clip, the
// encoder delay dropped and the end cut at the clip's sample count. Caught
// after SDL's mix at gain 1, with the clip at the device's own rate and
// channel count, so that nothing between the voice and the capture changes a
// sample: 16-bit to float is exact, and no resampling runs.
TEST_F(SoundSystemVoice, SamplesThatReachSdlAreLibavcodecsWithoutTheDelay) {
    start({cafVoice()});
    SDL_AudioSpec spec;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(system.device, &spec, nullptr)) << SDL_GetError();
    const auto rate = std::find(a9::kSampleRates.begin(), a9::kSampleRates.end(), spec.freq);
    if (rate == a9::kSampleRates.end() || spec.channels > 2) GTEST_SKIP() << "device at " << spec.freq << " Hz, " << int(spec.channels) << " channels";
    const auto rateIndex = static_cast<unsigned>(rate - a9::kSampleRates.begin());
    const unsigned channelConfig = spec.channels == 2 ? 2 : 0;
    const ToneClip clip = toneClip(rateIndex, channelConfig, 24, 5, 700, 333);
    system.close();
    folder.write("voicebtl.bin", voiceContainer({clip.file}));
    ASSERT_TRUE(system.init(folder.path(), ""));

    const auto planes = a9::libavcodecDecode(clip.stream);
    ASSERT_EQ(planes.size(), static_cast<std::size_t>(spec.channels));
    std::vector<long> expected;
    for (std::uint32_t i = clip.options.encoderDelay; i < clip.options.encoderDelay + clip.options.sampleCount; ++i) {
        for (const auto& plane : planes) expected.push_back(a9::toSixteenBit(plane[i]));
    }

    Capture capture;
    capture.samples.reserve(static_cast<std::size_t>(spec.freq) * 60 * 2);
    ASSERT_TRUE(SDL_SetAudioPostmixCallback(system.device, &Capture::receive, &capture)) << SDL_GetError();
    system.setVoiceVolume(1.0f);
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_TRUE(playsOut());

    // A machine too busy to call update in time lets the voice run dry for a
    // moment, and SDL mixes silence into the gap: the comparison is of the
    // sounding samples, in order, which also holds the silence before and
    // after the voice to nothing but silence.
    const auto sounding = [](const std::vector<long>& v) {
        std::vector<long> out;
        std::copy_if(v.begin(), v.end(), std::back_inserter(out), [](long s) { return s != 0; });
        return out;
    };
    const std::vector<long> want = sounding(expected);
    ASSERT_GT(want.size(), expected.size() / 2);
    std::vector<long> heard;
    // The capture may still be mixing the voice's last buffer.
    EXPECT_TRUE(kxtest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(capture.mutex);
        heard.clear();
        for (float v : capture.samples) {
            const long s = std::lrint(static_cast<double>(v) * 32768.0);
            if (s != 0) heard.push_back(s);
        }
        return heard.size() >= want.size();
    }));
    SDL_SetAudioPostmixCallback(system.device, nullptr, nullptr);
    EXPECT_EQ(capture.freq, spec.freq);
    EXPECT_EQ(capture.channels, spec.channels);
    ASSERT_EQ(heard.size(), want.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < want.size(); ++i) mismatches += heard[i] != want[i] ? 1 : 0;
    EXPECT_EQ(mismatches, 0u) << "of " << want.size();
}

// A two-minute voice is fed where SDL asks for it, not by update: with the
// stream unbound, the test itself takes 1/60 s of it at a time, as a device
// would, and never calls update. Every take is whole, the stream holds less
// than one superframe beyond what was taken (the callback hands over what is
// asked, not more), and voiceSeconds counts what was taken.
TEST_F(SoundSystemVoice, ALongVoiceIsFedOnRequestWithoutUpdate) {
    start({toneClip(7, 0, 5625, 6, 0, 0).file});  // 48 kHz mono, 1024 samples per superframe: 120 s
    constexpr int kSuperframe = 1024 * 2;          // bytes of 16-bit mono
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_TRUE(system.voicePlaying());
    EXPECT_DOUBLE_EQ(system.voiceLengthSeconds(), 120.0);
    EXPECT_DOUBLE_EQ(system.voiceSeconds(), 0.0);
    SDL_UnbindAudioStream(system.voiceStream);
    SDL_AudioSpec out;
    ASSERT_TRUE(SDL_GetAudioStreamFormat(system.voiceStream, nullptr, &out));
    const int frameBytes = SDL_AUDIO_FRAMESIZE(out);
    const int take = out.freq / 60 * frameBytes;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(take));
    int shortTakes = 0;
    int overfed = 0;
    double worstLag = 0.0;
    for (int k = 1; k <= 60 * 20; ++k) {  // 20 s of the voice
        shortTakes += SDL_GetAudioStreamData(system.voiceStream, frame.data(), take) == take ? 0 : 1;
        overfed += SDL_GetAudioStreamQueued(system.voiceStream) < kSuperframe ? 0 : 1;
        const double taken = static_cast<double>(k) * (out.freq / 60) / out.freq;
        worstLag = std::max(worstLag, std::abs(system.voiceSeconds() - taken));
    }
    EXPECT_EQ(shortTakes, 0);
    EXPECT_EQ(overfed, 0);
    EXPECT_LT(worstLag, 0.005);  // a resampler's few frames of look-ahead at most
    EXPECT_TRUE(system.voicePlaying());
    EXPECT_EQ(system.activeCount(), 1u);
}

// A new voice cuts the playing one off: its stream drains what it queued
// under the key (bank << 16) | clip and is gone once it runs dry, while the
// new one counts alone.
TEST_F(SoundSystemVoice, InterruptionLeavesOneDrainingEntryUntilItsTail) {
    start({toneClip(7, 0, 200, 1, 0, 0).file, toneClip(7, 2, 10, 2, 100, 0).file});
    ASSERT_TRUE(system.playVoice(1, 1));
    SDL_AudioStream* first = system.voiceStream;
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_NE(system.voiceStream, first);
    ASSERT_EQ(system.drainingStreams.size(), 1u);
    EXPECT_EQ(system.drainingStreams[0].key, (1 << 16) | 1);
    EXPECT_EQ(system.drainingStreams[0].stream, first);
    EXPECT_EQ(system.activeCount(), 1u);
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.drainingStreams.empty(); }, [&] { system.update(); }));
    EXPECT_NE(system.voiceStream, nullptr);  // the new voice lasts 4 s
    system.stopVoice();
    EXPECT_EQ(system.activeCount(), 0u);
}

// stopVoice with a fade: the gain falls on the clock and the voice ends long
// before its 60 s would; without: at once.
TEST_F(SoundSystemVoice, StopVoiceFadesOnTheClockOrEndsAtOnce) {
    start({toneClip(0, 0, 2600, 1, 0, 0).file});  // 60 s at 11025 Hz
    ASSERT_TRUE(system.playVoice(1, 0));
    system.update();
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(system.voiceStream), 0.8f);
    system.stopVoice(200);
    EXPECT_EQ(system.activeCount(), 1u);
    EXPECT_TRUE(kxtest::waitUntil(
        [&] { return system.voiceStream == nullptr || SDL_GetAudioStreamGain(system.voiceStream) < 0.8f; },
        [&] { system.update(); }));
    EXPECT_TRUE(playsOut(std::chrono::milliseconds{20000}));
    EXPECT_TRUE(kxtest::waitUntil([&] { return system.drainingStreams.empty(); }, [&] { system.update(); }));

    ASSERT_TRUE(system.playVoice(1, 0));
    system.stopVoice(0);
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_EQ(system.activeCount(), 0u);
    ASSERT_EQ(system.drainingStreams.size(), 1u);
    EXPECT_EQ(system.drainingStreams[0].key, 1 << 16);
}

// A superframe that libavcodec refuses ends the voice after what was queued,
// with one warning; close in the middle of a voice releases everything.
TEST_F(SoundSystemVoice, ADecodeFailureEndsTheVoiceCleanly) {
    ToneClip broken = toneClip(7, 0, 30, 1, 0, 0);
    const std::size_t dataAt = broken.file.size() - broken.stream.data.size();
    std::fill_n(broken.file.begin() + static_cast<std::ptrdiff_t>(dataAt + 10 * 256), 256, std::uint8_t{0});
    start({broken.file, toneClip(7, 0, 100, 2, 0, 0).file});
    kxtest::SdlLogCapture log;
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_TRUE(playsOut());
    const auto lines = log.lines();
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const kxtest::LogLine& l) { return l.message.find("does not decode") != std::string::npos; }),
              1);
    Failure failure;
    EXPECT_TRUE(system.voiceEndedEarly(&failure));
    EXPECT_EQ(failure.kind, FailureKind::badData);
    EXPECT_STREQ(failure.message, "voice 1/0: superframe 10 does not decode");

    ASSERT_TRUE(system.playVoice(1, 1));
    EXPECT_FALSE(system.voiceEndedEarly());
    system.close();
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_TRUE(system.drainingStreams.empty());
}

#endif  // KX_TEST_ATRAC9

}  // namespace
