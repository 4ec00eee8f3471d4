#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "caf_image.h"
#include "sblk_writer.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"

namespace {

using kxtest::Bytes;

// HEVAG frames: random nibbles, every predictor, shifts 0-12, one frame in 64 silent.
Bytes hevagFrames(std::size_t frames, unsigned salt) {
    std::mt19937 rng(salt);
    Bytes out(frames * 16);
    for (std::size_t f = 0; f < frames; ++f) {
        std::uint8_t* frame = &out[f * 16];
        for (int i = 2; i < 16; ++i) frame[i] = static_cast<std::uint8_t>(rng());
        const unsigned predictor = static_cast<unsigned>(f % 128);
        const unsigned shift = static_cast<unsigned>(rng() % 13);
        const unsigned flag = rng() % 64 == 0 ? 7 : 0;
        frame[0] = static_cast<std::uint8_t>(((predictor & 0x0F) << 4) | shift);
        frame[1] = static_cast<std::uint8_t>((predictor & 0xF0) | flag);
    }
    return out;
}

void BM_DecodeHevag(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::size_t framesPerChannel = (48000 * 10 + 27) / 28;  // 10 s at 48 kHz
    const Bytes frames = hevagFrames(framesPerChannel * static_cast<std::size_t>(channels), 1);
    std::vector<std::int16_t> out;
    for (auto _ : state) {
        kxport::sound::decodeHevag(frames.data(), frames.size(), channels, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
    state.SetLabel("output samples");
}
BENCHMARK(BM_DecodeHevag)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadSblkBank300(benchmark::State& state) {
    kxtest::SblkWriter bank;
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 300; ++i) {
        const bool stereo = i % 3 == 0;
        const std::size_t seconds = 1 + rng() % 4;
        const std::size_t frames = (48000 * seconds + 27) / 28 * (stereo ? 2 : 1);
        bank.addSound({196, 0, stereo ? 3u : 0u, hevagFrames(frames, i + 10)});
    }
    const Bytes image = bank.build();
    std::vector<kxport::sound::SoundEffect> effects;
    std::string error;
    std::size_t samples = 0;
    for (auto _ : state) {
        kxport::sound::readSblkBank(image.data(), image.size(), effects, error);
        samples = 0;
        for (const auto& clip : effects) samples += clip.samples.size() / 2;
        benchmark::DoNotOptimize(effects.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
    state.SetLabel("PCM samples produced");
}
BENCHMARK(BM_ReadSblkBank300)->Unit(benchmark::kMillisecond);

void BM_LoadSoundTable4096(benchmark::State& state) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    Bytes payload;
    const std::uint32_t tableBytes = 4096 * 8;
    for (unsigned i = 0; i < 4096; ++i) {
        const Bytes clip = kxtest::cafImage(Bytes(2 * (100 + i % 400), static_cast<std::uint8_t>(i)));
        entries.emplace_back(tableBytes + static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(clip.size()));
        payload.insert(payload.end(), clip.begin(), clip.end());
    }
    const Bytes image = kxtest::tableImage(entries, payload);
    kxport::sound::installAssetReader("/bench/", [&image](const std::string&, Bytes& bytes) {
        bytes = image;
        return true;
    });
    for (auto _ : state) {
        std::vector<kxport::sound::SoundEffect> effects;
        kxport::sound::loadSoundTable("/bench/", effects);
        benchmark::DoNotOptimize(effects.data());
    }
    kxport::sound::removeAssetReader();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_LoadSoundTable4096)->Unit(benchmark::kMillisecond);

}  // namespace
