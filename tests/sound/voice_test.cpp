// Voices against the real SDL 3 and a real playback device (the null sink or
// the dummy driver), with AT9 clips made by the tone writer and, for the
// samples that reach SDL, libavcodec's own decoding as the reference.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "byte_writer.h"
#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/asset_file.h"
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
        {"size 0", 1, 1, FailureKind::badData, "voice clip of size 0"},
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

// SDL_Quit under a playing voice destroys its stream, callback and all: the
// voice calls then act as on a closed system and touch nothing SDL freed
// (the address sanitizer build sees any access).
TEST_F(SoundSystemVoice, VoiceCallsAfterSdlQuitTouchNothing) {
    start({cafVoice()});
    ASSERT_TRUE(system.playVoice(1, 0));
    SDL_Quit();
    EXPECT_FALSE(system.voicePlaying());
    EXPECT_EQ(system.voiceSeconds(), 0.0);
    EXPECT_EQ(system.voiceLengthSeconds(), 0.0);
    EXPECT_FALSE(system.voiceEndedEarly());
    EXPECT_EQ(system.activeCount(), 0u);
    system.stopVoice();
    system.update();
    EXPECT_EQ(system.voiceStream, nullptr);
    Failure failure;
    EXPECT_FALSE(system.playVoice(1, 0, &failure));
    EXPECT_EQ(failure.kind, FailureKind::noDevice);
    system.close();
}

namespace a9 = kxtest::atrac9;

using a9::ToneClip;
using a9::toneClip;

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
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        samples.clear();
    }
};

// The span from the first to the last sample that is not 0, all between kept.
std::vector<long> soundingSpan(const std::vector<long>& v) {
    const auto first = std::find_if(v.begin(), v.end(), [](long s) { return s != 0; });
    if (first == v.end()) return {};
    const auto last = std::find_if(v.rbegin(), v.rend(), [](long s) { return s != 0; }).base();
    return std::vector<long>(first, last);
}

// What SDL mixed, on the 16-bit scale.
std::vector<long> heardSamples(Capture& capture) {
    std::lock_guard<std::mutex> lock(capture.mutex);
    std::vector<long> out;
    out.reserve(capture.samples.size());
    for (float v : capture.samples) out.push_back(std::lrint(static_cast<double>(v) * 32768.0));
    return out;
}

// Voices caught after SDL's mix, at gain 1.
class SoundSystemVoiceHeard : public SoundSystemVoice {
protected:
    // The device's format, for clips made to match it.
    SDL_AudioSpec deviceFormat() {
        start({cafVoice()});
        SDL_AudioSpec spec{};
        EXPECT_TRUE(SDL_GetAudioDeviceFormat(system.device, &spec, nullptr)) << SDL_GetError();
        system.close();
        return spec;
    }
    // Starts the system on a container of `files` and a second of silence
    // after them, and catches what the device mixes.
    void startHeard(std::vector<Bytes> files) {
        silence = static_cast<std::uint32_t>(files.size());
        files.push_back(kxtest::cafImage(Bytes(2 * 22050, 0), 22050.0));
        folder.write("voicebtl.bin", voiceContainer(files));
        ASSERT_TRUE(system.init(folder.path(), ""));
        capture.samples.reserve(48000 * 2 * 90);
        ASSERT_TRUE(SDL_SetAudioPostmixCallback(system.device, &Capture::receive, &capture)) << SDL_GetError();
        system.setVoiceVolume(1.0f);
    }
    void TearDown() override {
        if (system.device != 0) SDL_SetAudioPostmixCallback(system.device, nullptr, nullptr);
        SoundSystemVoice::TearDown();
    }

    std::uint32_t silence = 0;  // clip number of the silence
    Capture capture;
};

// stopVoice, and a new voice cutting the playing one off, end the voice with
// a fade: no step at its end (its last kVoiceEndFadeMs and the step into
// silence) is above twice the clip's typical step, the median over what was
// heard. The clip is a 437.1 Hz sine at the device's rate and channel count,
// whose steps are all within 1.5 times that median, so that only the end is
// judged; broken off anywhere but near a zero crossing, it would step by far
// more (a stop falls on a boundary of the device's buffers, which would hold
// whole cycles of 440 Hz). Each sample format a CAF voice plays in is faded. The interrupting voice is silence: after the cut only the old
// voice's tail is heard.
TEST_F(SoundSystemVoiceHeard, AStopAndACutOffEndWithAFade) {
    const SDL_AudioSpec spec = deviceFormat();
    ASSERT_GT(spec.freq, 0);
    const auto stride = static_cast<std::size_t>(spec.channels);
    // The sine in each sample format a CAF voice plays in (the fade scales
    // each): CAF flags (1 float, 2 little-endian) and bits.
    struct Format {
        const char* name;
        std::uint32_t flags;
        std::uint32_t bits;
    };
    const Format formats[] = {{"16-bit LE", 2, 16}, {"16-bit BE", 0, 16}, {"8-bit", 0, 8},
                              {"32-bit LE", 2, 32}, {"float BE", 1, 32},  {"float LE", 3, 32}};
    std::vector<Bytes> clips;
    for (const Format& f : formats) {
        kxtest::ByteWriter sine;
        for (int i = 0; i < spec.freq * 10; ++i) {
            const double value = 12000.0 / 32768.0 * std::sin(2.0 * 3.141592653589793 * 437.1 * i / spec.freq);
            float asFloat = static_cast<float>(value);
            std::uint32_t floatBits;
            std::memcpy(&floatBits, &asFloat, sizeof floatBits);
            const std::uint64_t word = (f.flags & 1) != 0 ? floatBits
                                                          : static_cast<std::uint64_t>(std::llround(std::ldexp(value, static_cast<int>(f.bits) - 1)));
            for (std::size_t c = 0; c < stride; ++c) {
                if ((f.flags & 2) != 0) {
                    sine.le(word, static_cast<int>(f.bits / 8));
                } else {
                    sine.be(word, static_cast<int>(f.bits / 8));
                }
            }
        }
        clips.push_back(kxtest::cafImage(sine.bytes, spec.freq, f.flags, static_cast<std::uint32_t>(stride), f.bits));
    }
    startHeard(clips);
    for (std::uint32_t run = 0; run < 2 * clips.size(); ++run) {
        const std::uint32_t k = run / 2;
        const bool cutOff = run % 2 == 1;
        SCOPED_TRACE(formats[k].name);
        capture.clear();
        ASSERT_TRUE(system.playVoice(1, k));
        ASSERT_TRUE(kxtest::waitUntil([&] { return system.voiceSeconds() >= 0.5; }, [&] { system.update(); }));
        if (cutOff) {
            ASSERT_TRUE(system.playVoice(1, silence));
        } else {
            system.stopVoice();
        }
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.drainingStreams.empty() && !system.voicePlaying(); },
                                      [&] { system.update(); }));
        const std::vector<long> heard = soundingSpan(heardSamples(capture));
        ASSERT_GT(heard.size(), 1000 * stride);
        EXPECT_LT(heard.size() / stride, static_cast<std::size_t>(spec.freq) * 5) << "the voice played on";
        std::vector<long> steps;
        for (std::size_t i = stride; i < heard.size(); ++i) steps.push_back(std::abs(heard[i] - heard[i - stride]));
        std::vector<long> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const long typical = sorted[sorted.size() / 2];
        const std::size_t fade = static_cast<std::size_t>(spec.freq * kxport::sound::kVoiceEndFadeMs / 1000) * stride;
        long endStep = 0;
        for (std::size_t i = steps.size() - std::min(steps.size(), fade); i < steps.size(); ++i) endStep = std::max(endStep, steps[i]);
        for (std::size_t c = 1; c <= stride; ++c) endStep = std::max(endStep, std::abs(heard[heard.size() - c]));  // into silence
        EXPECT_LE(endStep, 2 * typical) << (cutOff ? "cut off" : "stopped") << ": typical step " << typical;
    }
}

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

// The device's rate as an index of the tone writer's rates, and its channel
// configuration: a clip made so plays through SDL unconverted. False (with
// the reason) for a device the writer cannot match.
bool deviceShape(const SDL_AudioSpec& spec, unsigned& rateIndex, unsigned& channelConfig, std::string& why) {
    const auto rate = std::find(a9::kSampleRates.begin(), a9::kSampleRates.end(), spec.freq);
    if (rate == a9::kSampleRates.end() || spec.channels > 2) {
        why = "device at " + std::to_string(spec.freq) + " Hz, " + std::to_string(spec.channels) + " channels";
        return false;
    }
    rateIndex = static_cast<unsigned>(rate - a9::kSampleRates.begin());
    channelConfig = spec.channels == 2 ? 2 : 0;
    return true;
}

// libavcodec's decoding of the clip on the 16-bit scale, interleaved, the
// delay dropped and the end cut at the sample count.
std::vector<long> reference(const ToneClip& clip) {
    const auto planes = a9::libavcodecDecode(clip.stream);
    std::vector<long> out;
    for (std::uint32_t i = clip.options.encoderDelay; i < clip.options.encoderDelay + clip.options.sampleCount; ++i) {
        for (const auto& plane : planes) out.push_back(a9::toSixteenBit(plane[i]));
    }
    return out;
}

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
    unsigned rateIndex = 0;
    unsigned channelConfig = 0;
    std::string why;
    if (!deviceShape(spec, rateIndex, channelConfig, why)) GTEST_SKIP() << why;
    const ToneClip clip = toneClip(rateIndex, channelConfig, 24, 5, 700, 333);
    system.close();
    folder.write("voicebtl.bin", voiceContainer({clip.file}));
    ASSERT_TRUE(system.init(folder.path(), ""));

    const std::vector<long> expected = reference(clip);
    ASSERT_EQ(expected.size(), std::size_t{clip.options.sampleCount} * static_cast<std::size_t>(spec.channels));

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
    // Reported as every other failure is: the reason apart, and SDL's error set.
    EXPECT_STREQ(failure.reason(), "superframe 10 does not decode");
    EXPECT_STREQ(SDL_GetError(), failure.message);

    ASSERT_TRUE(system.playVoice(1, 1));
    EXPECT_FALSE(system.voiceEndedEarly());
    system.close();
    EXPECT_EQ(system.voiceStream, nullptr);
    EXPECT_TRUE(system.drainingStreams.empty());
}

// The voice is fed from SDL's audio thread: the game thread plays it and then
// only asks voicePlaying until it ends, never calling update, and the device
// mixes libavcodec's decoding sample for sample with no gap, whether the
// delay is decoded through or (beyond 64 superframes) skipped to the
// superframe before the first sample played.
TEST_F(SoundSystemVoiceHeard, PlaysToTheSampleWithoutUpdate) {
    unsigned rate = 0;
    unsigned layout = 0;
    std::string why;
    if (!deviceShape(deviceFormat(), rate, layout, why)) GTEST_SKIP() << why;
    const std::vector<ToneClip> clips = {toneClip(rate, layout, 60, 5, 700, 333),
                                         toneClip(rate, layout, 200, 7, 100 * a9::kFrameSamples[rate] * 4 + 77, 500)};
    startHeard({clips[0].file, clips[1].file});
    for (std::uint32_t k = 0; k < clips.size(); ++k) {
        capture.clear();
        ASSERT_TRUE(system.playVoice(1, k)) << k;
        EXPECT_TRUE(kxtest::waitUntil([&] { return !system.voicePlaying(); })) << k;
        const std::vector<long> want = soundingSpan(reference(clips[k]));
        ASSERT_GT(want.size(), 1000u) << k;
        std::vector<long> heard;
        // The capture may still be mixing the voice's last buffer.
        EXPECT_TRUE(kxtest::waitUntil([&] {
            heard = soundingSpan(heardSamples(capture));
            return heard.size() >= want.size();
        })) << k;
        ASSERT_EQ(heard.size(), want.size()) << k;
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < want.size(); ++i) mismatches += heard[i] != want[i] ? 1 : 0;
        EXPECT_EQ(mismatches, 0u) << k << ": of " << want.size();
        system.update();
        EXPECT_EQ(system.voiceStream, nullptr) << k;
    }
}

// voicePlaying, voiceSeconds and voiceLengthSeconds follow a one-second
// voice without update: its length from the clip's sample count, the seconds
// taken rising to no more than the length and never ahead of the time since
// the play by more than what the device buffers; then nothing once it has
// played out or been stopped.
TEST_F(SoundSystemVoice, VoiceStateFollowsTheClip) {
    start({toneClip(7, 0, 47, 2, 100, 28).file});  // 48 kHz mono, 48000 samples after the delay
    EXPECT_FALSE(system.voicePlaying());
    EXPECT_EQ(system.voiceSeconds(), 0.0);
    EXPECT_EQ(system.voiceLengthSeconds(), 0.0);
    const Uint64 started = SDL_GetTicksNS();
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_TRUE(system.voicePlaying());
    EXPECT_DOUBLE_EQ(system.voiceLengthSeconds(), 1.0);
    // SDL's device thread takes a buffer ahead of the device, which holds one
    // of its own (the null sink asks for up to twice that).
    SDL_AudioSpec spec{};
    int bufferFrames = 0;
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(system.device, &spec, &bufferFrames)) << SDL_GetError();
    const double ahead = 3.0 * bufferFrames / spec.freq + 0.05;
    double last = 0.0;
    int backwards = 0;
    int early = 0;
    EXPECT_TRUE(kxtest::waitUntil([&] {
        const double seconds = system.voiceSeconds();
        const double elapsed = static_cast<double>(SDL_GetTicksNS() - started) / 1e9;
        if (!system.voicePlaying()) return true;
        backwards += seconds < last ? 1 : 0;
        early += seconds > elapsed + ahead ? 1 : 0;
        last = seconds;
        return false;
    }));
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(early, 0) << "more than " << ahead << " s ahead of the time played";
    EXPECT_GT(last, 0.5);
    EXPECT_LE(last, 1.0);
    EXPECT_EQ(system.voiceSeconds(), 0.0);
    EXPECT_EQ(system.voiceLengthSeconds(), 0.0);
    EXPECT_EQ(system.activeCount(), 0u);
    system.update();
    EXPECT_EQ(system.voiceStream, nullptr);

    ASSERT_TRUE(system.playVoice(1, 0));
    system.stopVoice(300);
    EXPECT_TRUE(system.voicePlaying());  // fading
    system.stopVoice();
    EXPECT_FALSE(system.voicePlaying());
    EXPECT_EQ(system.voiceSeconds(), 0.0);
    EXPECT_EQ(system.voiceLengthSeconds(), 0.0);
}

// A clip that cannot start fails in playVoice itself, naming the superframe:
// the first one decoded, which after a delay of more than 64 superframes is
// the one before the first sample played. The playing voice is left alone.
TEST_F(SoundSystemVoice, AClipThatCannotStartFailsInPlayVoice) {
    const auto broken = [](ToneClip clip, int superframe) {
        const std::size_t dataAt = clip.file.size() - clip.stream.data.size();
        const auto at = static_cast<std::ptrdiff_t>(dataAt + static_cast<std::size_t>(superframe * clip.stream.superframeBytes));
        std::fill_n(clip.file.begin() + at, clip.stream.superframeBytes, std::uint8_t{0});
        return clip.file;
    };
    start({cafVoice(), broken(toneClip(7, 0, 30, 1, 0, 0), 0), broken(toneClip(7, 0, 30, 1, 1500, 0), 0),
           broken(toneClip(7, 0, 200, 1, 100 * 1024 + 5, 0), 99), broken(toneClip(7, 0, 200, 1, 100 * 1024 + 5, 0), 98)});
    ASSERT_TRUE(system.playVoice(1, 0));
    SDL_AudioStream* playing = system.voiceStream;
    struct Case {
        std::uint32_t clip;
        const char* message;
    };
    for (const Case& c : {Case{1, "voice 1/1: superframe 0 does not decode"}, Case{2, "voice 1/2: superframe 0 does not decode"},
                          Case{3, "voice 1/3: superframe 99 does not decode"}}) {
        Failure failure;
        EXPECT_FALSE(system.playVoice(1, c.clip, &failure)) << c.clip;
        EXPECT_EQ(failure.kind, FailureKind::badData) << c.clip;
        EXPECT_STREQ(failure.message, c.message);
        EXPECT_EQ(system.voiceStream, playing) << c.clip;
        EXPECT_TRUE(system.drainingStreams.empty()) << c.clip;
    }
    // Superframe 98 lies in the skipped part of the delay: never decoded.
    Failure failure;
    EXPECT_TRUE(system.playVoice(1, 4, &failure)) << failure.message;
    EXPECT_TRUE(playsOut());
    EXPECT_FALSE(system.voiceEndedEarly());
}

// A clip whose delay is all but one sample of 2000 superframes: playVoice
// decodes one superframe whatever the delay, and the voice is that one sample.
TEST_F(SoundSystemVoice, ALongDelayIsSkippedWhereTheVoiceIsFed) {
    const std::uint32_t total = 2000 * 1024;
    start({toneClip(7, 0, 2000, 4, total - 1, 0).file});
    ASSERT_TRUE(system.playVoice(1, 0));
    EXPECT_DOUBLE_EQ(system.voiceLengthSeconds(), 1.0 / 48000);
    EXPECT_TRUE(playsOut());
    EXPECT_FALSE(system.voiceEndedEarly());
}

#endif  // KX_TEST_ATRAC9

// Clips the container cannot hold or the load budget does not allow are
// refused before anything of them is read: a bank placed by a locator as far
// larger than its file, whose index claims clips past the file's end, and a
// clip over a lowered budget. (voice_allocation_test holds the memory to it.)
TEST_F(SoundSystemVoice, OversizedAndCutShortClipsAreRefusedUnread) {
    system.voiceLocator = [](const std::string&, std::string&, std::int64_t&, std::int64_t& size) {
        size = std::int64_t{1} << 40;  // 1 TiB
        return true;
    };
    folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
    kxtest::ByteWriter bank;
    const Bytes caf = cafVoice();
    bank.le(24, 4).le(0xFFFFFFF0u, 4).le(24, 4).le(100000000, 4).le(24, 4).le(caf.size(), 4).raw(caf);
    folder.write("voicebtl.bin", bank.bytes);
    ASSERT_TRUE(system.init(folder.path(), ""));
    ASSERT_EQ(system.voiceBanks[1].size(), 3u);
    struct Case {
        std::uint32_t clip;
        std::size_t budget;
        FailureKind kind;
        const char* reason;
    };
    const std::size_t budget = kxport::sound::loadBudget();
    for (const Case& c : {Case{0, budget, FailureKind::overBudget, "over the load budget"},
                          Case{1, budget, FailureKind::unreadable, "voice clip cut short"},
                          Case{2, caf.size() - 1, FailureKind::overBudget, "over the load budget"}}) {
        kxport::sound::setLoadBudget(c.budget);
        Failure failure;
        EXPECT_FALSE(system.playVoice(1, c.clip, &failure)) << c.clip;
        kxport::sound::setLoadBudget(budget);
        EXPECT_EQ(failure.kind, c.kind) << c.clip;
        EXPECT_NE(std::string(failure.message).find(c.reason), std::string::npos) << c.clip << ": " << failure.message;
    }
    EXPECT_TRUE(system.playVoice(1, 2));
    EXPECT_TRUE(playsOut());
}

}  // namespace
