#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "atrac9_writer.h"
#include "byte_writer.h"
#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"
#if KX_BENCH_ATRAC9
#include "kxport/atrac9/atrac9.h"
#include "atrac9_reference.h"
#endif

namespace {

// update() with 16 busy channels, half of them fading, on SDL's dummy driver.
void BM_SoundSystemUpdate(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        state.SkipWithError("SDL_Init failed");
        return;
    }
    {
        kxtest::TempFolder folder;
        const kxtest::Bytes clip = kxtest::cafImage(kxtest::Bytes(22050 * 2, 0));
        folder.write("sndeff.bin", kxtest::tableImage({{8, static_cast<std::uint32_t>(clip.size())}}, clip));
        kxport::sound::SoundSystem system;
        if (!system.init(folder.path(), "")) {
            state.SkipWithError("no audio device");
            return;
        }
        for (int i = 0; i < 16; ++i) system.soundCommand(0x00C00000);
        system.soundCommand(0x02000000);  // 2000 ms fade out of sound 0: every channel
        for (int i = 0; i < 8; ++i) system.channels[static_cast<std::size_t>(i)].fadeMs = 0;
        for (auto _ : state) {
            system.update();
            // Keep the fades running however long the benchmark takes.
            state.PauseTiming();
            const std::uint64_t now = system.clock.nowMs();
            for (int i = 8; i < 16; ++i) {
                auto& channel = system.channels[static_cast<std::size_t>(i)];
                channel.fadeStartMs = now;
                channel.fadeMs = 2000;
            }
            state.ResumeTiming();
        }
    }
    SDL_Quit();
}
BENCHMARK(BM_SoundSystemUpdate)->Unit(benchmark::kMicrosecond);

// A voice container of one AT9 clip in a fresh folder, with an empty table.
struct VoiceFolder {
    kxtest::TempFolder folder;
    explicit VoiceFolder(const kxtest::Bytes& clip) {
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
        kxtest::ByteWriter container;
        container.le(8, 4).le(clip.size(), 4).raw(clip);
        folder.write("voicebtl.bin", container.bytes);
    }
};

// A 48 kHz mono tone of `superframes` superframes (1024 samples each) whose
// fact chunk drops `delay` samples at the start.
kxtest::Bytes toneVoice(int superframes, std::uint32_t delay) {
    kxtest::atrac9::StreamShape shape;  // 48 kHz mono, 4 frames of 256 samples per superframe
    shape.superframes = superframes;
    kxtest::atrac9::At9Options options;
    options.encoderDelay = delay;
    return kxtest::atrac9::at9File(kxtest::atrac9::toneStream(shape), options);
}

// Starts SDL on its dummy driver and the system on `folder`; false (the
// benchmark skipped) when either fails.
bool startDummy(benchmark::State& state, kxport::sound::SoundSystem& system, const kxtest::TempFolder& folder) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        state.SkipWithError("SDL_Init failed");
        return false;
    }
    if (!system.init(folder.path(), "")) {
        state.SkipWithError("no audio device");
        return false;
    }
    return true;
}

// Plays the voice on a stream taken off the device, that the benchmark drains
// itself, with its output left in its input format (so no conversion runs).
bool startUnbound(kxport::sound::SoundSystem& system) {
    if (!system.playVoice(1, 0)) return false;
    SDL_UnbindAudioStream(system.voiceStream);
    SDL_AudioSpec in;
    return SDL_GetAudioStreamFormat(system.voiceStream, &in, nullptr) && SDL_SetAudioStreamFormat(system.voiceStream, nullptr, &in);
}

// update() with and without a voice streaming. The voice is fed by its
// stream's callback on SDL's audio thread, not by update; here the stream is
// drained by the benchmark, 1024 samples (21.3 ms) before each update, so the
// difference between the two is what a streaming voice still costs the game
// thread per frame.
void voiceUpdate(benchmark::State& state, bool withVoice) {
    {
        const VoiceFolder voices(toneVoice(2000, 0));
        kxport::sound::SoundSystem system;
        if (!startDummy(state, system, voices.folder)) return;
        std::vector<std::uint8_t> consumed(1024 * sizeof(short));
        if (withVoice && !startUnbound(system)) {
            state.SkipWithError("the voice does not play (ATRAC9 not built?)");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            if (withVoice) {
                if (!system.voicePlaying()) {
                    system.stopVoice();
                    system.update();
                    startUnbound(system);
                }
                SDL_GetAudioStreamData(system.voiceStream, consumed.data(), static_cast<int>(consumed.size()));
            }
            state.ResumeTiming();
            system.update();
        }
    }
    SDL_Quit();
}
void BM_SoundSystemUpdateNoVoice(benchmark::State& state) { voiceUpdate(state, false); }
void BM_SoundSystemUpdateVoice(benchmark::State& state) { voiceUpdate(state, true); }
BENCHMARK(BM_SoundSystemUpdateNoVoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoundSystemUpdateVoice)->Unit(benchmark::kMicrosecond);

#if KX_BENCH_ATRAC9
// One superframe through the ATRAC9 entry points (4 calls of Atrac9Decode)
// against libavcodec fed the same superframe directly: the wrapper's overhead.
const kxtest::atrac9::Stream& benchStream() {
    static const kxtest::atrac9::Stream stream = [] {
        kxtest::atrac9::StreamShape shape;
        shape.superframes = 64;
        return kxtest::atrac9::toneStream(shape);
    }();
    return stream;
}

void BM_VoiceSuperframeAtrac9(benchmark::State& state) {
    const auto& s = benchStream();
    void* handle = Atrac9GetHandle();
    unsigned char config[4] = {s.config[0], s.config[1], s.config[2], s.config[3]};
    if (handle == nullptr || Atrac9InitDecoder(handle, config) != 0) {
        Atrac9ReleaseHandle(handle);
        state.SkipWithError("decoder refused the stream");
        return;
    }
    std::vector<short> pcm(static_cast<std::size_t>(s.frameSamples * s.channels));
    std::size_t superframe = 0;
    for (auto _ : state) {
        const unsigned char* at = s.data.data() + superframe * static_cast<std::size_t>(s.superframeBytes);
        for (int f = 0; f < s.framesInSuperframe; ++f) {
            int used = 0;
            Atrac9Decode(handle, at, pcm.data(), &used);
            at += used;
        }
        benchmark::DoNotOptimize(pcm.data());
        superframe = (superframe + 1) % static_cast<std::size_t>(s.superframes());
    }
    Atrac9ReleaseHandle(handle);
    state.SetItemsProcessed(state.iterations() * s.samplesPerSuperframe());
}

void BM_VoiceSuperframeLibavcodec(benchmark::State& state) {
    const auto& s = benchStream();
    const std::uint8_t config[4] = {s.config[0], s.config[1], s.config[2], s.config[3]};
    kxtest::atrac9::LibavcodecAtrac9 decoder(config, s.superframeBytes);
    const bool ok = decoder.ok && av_new_packet(decoder.packet, s.superframeBytes) == 0;
    if (!ok) state.SkipWithError("libavcodec refused the stream");
    std::size_t superframe = 0;
    while (ok && state.KeepRunning()) {
        std::memcpy(decoder.packet->data, s.data.data() + superframe * static_cast<std::size_t>(s.superframeBytes),
                    static_cast<std::size_t>(s.superframeBytes));
        avcodec_send_packet(decoder.context, decoder.packet);
        avcodec_receive_frame(decoder.context, decoder.frame);
        benchmark::DoNotOptimize(decoder.frame->extended_data);
        av_frame_unref(decoder.frame);
        superframe = (superframe + 1) % static_cast<std::size_t>(s.superframes());
    }
    state.SetItemsProcessed(state.iterations() * s.samplesPerSuperframe());
}
BENCHMARK(BM_VoiceSuperframeLibavcodec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceSuperframeAtrac9)->Unit(benchmark::kMicrosecond);

using BenchClock = std::chrono::steady_clock;
double msSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// What a voice costs SDL's audio thread per second of audio, beside
// libavcodec alone decoding the same second in the same process. The voice's
// stream is drained as a device would, 1024 samples per take, each take
// running the stream's callback (superframes decoded through the ATRAC9 entry
// points, handed over) and SDL's queue; the baseline sends the same 47
// superframes to libavcodec as packets. The iteration time is the voice's;
// the counters give both in milliseconds per second of audio and their ratio.
void BM_VoiceAudioThreadPerSecond(benchmark::State& state) {
    const kxtest::atrac9::Stream& s = benchStream();
    const VoiceFolder voices(toneVoice(2000, 0));
    {
        kxport::sound::SoundSystem system;
        if (!startDummy(state, system, voices.folder)) return;
        const std::uint8_t config[4] = {s.config[0], s.config[1], s.config[2], s.config[3]};
        kxtest::atrac9::LibavcodecAtrac9 decoder(config, s.superframeBytes);
        if (!decoder.ok || av_new_packet(decoder.packet, s.superframeBytes) != 0 || !startUnbound(system)) {
            state.SkipWithError("the voice does not play");
            return;
        }
        constexpr int kTake = 1024;
        constexpr int kTakesPerSecond = 48000 / kTake;  // 46.9 s of superframes: 47 takes
        std::vector<short> out(kTake);
        double voiceMs = 0.0;
        double baselineMs = 0.0;
        std::size_t superframe = 0;
        for (auto _ : state) {
            if (system.voiceSeconds() > 40.0) {  // of 42.7: every take below stays whole
                system.stopVoice();
                system.update();
                startUnbound(system);
            }
            auto start = BenchClock::now();
            for (int t = 0; t <= kTakesPerSecond; ++t) SDL_GetAudioStreamData(system.voiceStream, out.data(), kTake * 2);
            const double voice = msSince(start);
            start = BenchClock::now();
            for (int t = 0; t <= kTakesPerSecond; ++t) {
                std::memcpy(decoder.packet->data, s.data.data() + superframe * static_cast<std::size_t>(s.superframeBytes),
                            static_cast<std::size_t>(s.superframeBytes));
                avcodec_send_packet(decoder.context, decoder.packet);
                avcodec_receive_frame(decoder.context, decoder.frame);
                av_frame_unref(decoder.frame);
                superframe = (superframe + 1) % static_cast<std::size_t>(s.superframes());
            }
            baselineMs += msSince(start);
            voiceMs += voice;
            state.SetIterationTime(voice / 1000.0);
        }
        const double seconds = static_cast<double>(state.iterations()) * (kTakesPerSecond + 1) * kTake / 48000.0;
        state.counters["voice_ms_per_s"] = voiceMs / seconds;
        state.counters["libavcodec_ms_per_s"] = baselineMs / seconds;
        state.counters["ratio"] = voiceMs / baselineMs;
    }
    SDL_Quit();
}
BENCHMARK(BM_VoiceAudioThreadPerSecond)->UseManualTime()->Unit(benchmark::kMillisecond);

// The time playVoice takes for a ten-minute clip (28125 superframes, 7.2 MB
// read whole) whose delay is all but one sample, beside the same clip with no
// delay: the delay is skipped where the voice is fed, so the two cost the
// same. The iteration time is the long delay's; the counters give both and
// their ratio.
void BM_PlayVoiceLongDelay(benchmark::State& state) {
    constexpr int kSuperframes = 28125;  // 600 s at 48 kHz
    const VoiceFolder plain(toneVoice(kSuperframes, 0));
    const VoiceFolder delayed(toneVoice(kSuperframes, kSuperframes * 1024 - 1));
    {
        kxport::sound::SoundSystem first;
        kxport::sound::SoundSystem second;
        if (!startDummy(state, first, plain.folder) || !second.init(delayed.folder.path(), "")) {
            state.SkipWithError("no audio device");
            return;
        }
        double plainMs = 0.0;
        double delayedMs = 0.0;
        bool played = true;
        for (auto _ : state) {
            auto start = BenchClock::now();
            played = first.playVoice(1, 0) && played;
            plainMs += msSince(start);
            start = BenchClock::now();
            played = second.playVoice(1, 0) && played;
            const double ms = msSince(start);
            delayedMs += ms;
            state.SetIterationTime(ms / 1000.0);
            first.stopVoice();
            second.stopVoice();
        }
        if (!played) state.SkipWithError("the voice does not play");
        const auto n = static_cast<double>(state.iterations());
        state.counters["no_delay_ms"] = plainMs / n;
        state.counters["long_delay_ms"] = delayedMs / n;
        state.counters["ratio"] = delayedMs / plainMs;
    }
    SDL_Quit();
}
BENCHMARK(BM_PlayVoiceLongDelay)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
