#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"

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

}  // namespace
