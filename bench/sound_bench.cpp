#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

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

// update() with and without a voice streaming, on SDL's dummy driver. The
// voice's stream is unbound, and before each update 21.3 ms of it (one
// superframe of 1024 samples at 48 kHz, mono) is taken out as the device
// would, so every update decodes one superframe: the difference between the
// two is the cost of keeping a voice fed per ~21 ms of audio.
void voiceUpdate(benchmark::State& state, bool withVoice) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        state.SkipWithError("SDL_Init failed");
        return;
    }
    {
        kxtest::TempFolder folder;
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
        kxtest::atrac9::StreamShape shape;  // 48 kHz mono, 4 frames of 256 samples per superframe
        shape.superframes = 2000;
        const kxtest::Bytes clip = kxtest::atrac9::at9File(kxtest::atrac9::toneStream(shape));
        kxtest::ByteWriter container;
        container.le(8, 4).le(clip.size(), 4).raw(clip);
        folder.write("voicebtl.bin", container.bytes);
        kxport::sound::SoundSystem system;
        if (!system.init(folder.path(), "")) {
            state.SkipWithError("no audio device");
            return;
        }
        std::vector<std::uint8_t> consumed(1024 * sizeof(short));
        const auto start = [&] {
            if (!system.playVoice(1, 0)) return false;
            SDL_UnbindAudioStream(system.voiceStream);
            return true;
        };
        if (withVoice && !start()) {
            state.SkipWithError("the voice does not play (ATRAC9 not built?)");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            if (withVoice) {
                if (system.voiceStream == nullptr || SDL_GetAudioStreamQueued(system.voiceStream) < 8192) {
                    system.stopVoice();
                    system.update();
                    start();
                }
                SDL_GetAudioStreamData(system.voiceStream, consumed.data(), static_cast<int>(consumed.size()));
            }
            state.ResumeTiming();
            system.update();
        }
        if (withVoice) state.SetItemsProcessed(state.iterations() * 1024);  // voice samples fed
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
#endif

}  // namespace
