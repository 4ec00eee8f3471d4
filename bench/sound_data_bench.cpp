#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "caf_image.h"
#include "hevag_encoder.h"
#include "sblk_writer.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"

namespace {

using kxtest::Bytes;

// HEVAG benchmarks come in pairs: <Name>_Plain decodes with the plain
// one-sample-at-a-time loop, <Name> the same bytes with the project's decoder
// (scripts/bench.sh prints the ratio). Inputs are shaped like real sound
// effects: one continuous run per channel, silent frames only at the end.

constexpr std::size_t kTenSeconds = 48000 * 10;

struct Stream {
    Bytes frames;
    int channels;
};

const Stream& encodedStream(int channels) {
    static const Stream mono{kxtest::hevag::soundEffect(kTenSeconds, 1, 101), 1};
    static const Stream stereo{kxtest::hevag::soundEffect(kTenSeconds, 2, 202), 2};
    return channels == 1 ? mono : stereo;
}

// The old, misleading input, kept as an extra case: random frames, every
// predictor, shifts 0-12, one frame in 64 silent, which splits each channel
// into many independent runs.
const Stream& randomFrameStream(int channels) {
    auto make = [](int c) {
        std::mt19937 rng(1);
        Bytes out((kTenSeconds + 27) / 28 * static_cast<std::size_t>(c) * 16);
        for (std::size_t f = 0; f < out.size() / 16; ++f) {
            std::uint8_t* frame = &out[f * 16];
            for (int i = 2; i < 16; ++i) frame[i] = static_cast<std::uint8_t>(rng());
            const unsigned predictor = static_cast<unsigned>(f % 128);
            const unsigned shift = static_cast<unsigned>(rng() % 13);
            const unsigned flag = rng() % 64 == 0 ? 7 : 0;
            frame[0] = static_cast<std::uint8_t>(((predictor & 0x0F) << 4) | shift);
            frame[1] = static_cast<std::uint8_t>((predictor & 0xF0) | flag);
        }
        return Stream{out, c};
    };
    static const Stream mono = make(1);
    static const Stream stereo = make(2);
    return channels == 1 ? mono : stereo;
}

void decodePair(benchmark::State& state, const Stream& stream, bool plain) {
    std::vector<std::int16_t> out;
    for (auto _ : state) {
        if (plain) {
            out.assign(kxport::sound::hevagSampleCount(stream.frames.size(), stream.channels), 0);
            kxtest::hevag::plainDecode(stream.frames.data(), stream.frames.size(), stream.channels, out.data());
        } else {
            kxport::sound::decodeHevag(stream.frames.data(), stream.frames.size(), stream.channels, out);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}

void BM_HevagMono_Plain(benchmark::State& state) { decodePair(state, encodedStream(1), true); }
void BM_HevagMono(benchmark::State& state) { decodePair(state, encodedStream(1), false); }
void BM_HevagStereo_Plain(benchmark::State& state) { decodePair(state, encodedStream(2), true); }
void BM_HevagStereo(benchmark::State& state) { decodePair(state, encodedStream(2), false); }
void BM_HevagRandomFrames_Plain(benchmark::State& state) { decodePair(state, randomFrameStream(static_cast<int>(state.range(0))), true); }
void BM_HevagRandomFrames(benchmark::State& state) { decodePair(state, randomFrameStream(static_cast<int>(state.range(0))), false); }
BENCHMARK(BM_HevagMono_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagStereo_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagRandomFrames_Plain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagRandomFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Banks of 300 encoded sound effects shaped by kxtest::hevag::effectBank: the
// bank of 0.2 to 4 s sounds, and the short bank of 0.04 to 0.5 s sounds, where
// per-sound and per-byte costs beside the decoding weigh most.
struct Bank {
    Bytes image;
    struct Wave {
        const std::uint8_t* frames;
        std::size_t bytes;
        int channels;
    };
    std::vector<Wave> waves;  // inside `image`, as the bank reader finds them
};

Bank buildBank(const kxtest::SblkWriter& writer) {
    Bank b;
    b.image = writer.build();
    std::size_t at = b.image[16] | b.image[17] << 8 | b.image[18] << 16 | std::size_t{b.image[19]} << 24;  // data base
    for (const kxtest::WaveSpec& wave : writer.waves) {
        b.waves.push_back({b.image.data() + at + 32, wave.frames.size(), wave.mode == 3 ? 2 : 1});
        at += 32 + wave.frames.size();
    }
    return b;
}

const Bank& encodedBank() {
    static const Bank bank = buildBank(kxtest::hevag::effectBank(300, 9600, 9600 * 20, 3));
    return bank;
}

const Bank& shortEffectBank() {
    static const Bank bank = buildBank(kxtest::hevag::shortEffectBank());
    return bank;
}

// The baseline decodes the same waves with the plain loop into output lists
// made once, outside the timing: it carries none of the bank reader's
// allocation, so the ratio is the strict one.
void plainBank(benchmark::State& state, const Bank& bank) {
    std::vector<std::vector<std::int16_t>> pcm(bank.waves.size());
    std::size_t samples = 0;
    for (std::size_t i = 0; i < bank.waves.size(); ++i) {
        pcm[i].assign(kxport::sound::hevagSampleCount(bank.waves[i].bytes, bank.waves[i].channels), 0);
        samples += pcm[i].size();
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < bank.waves.size(); ++i) {
            const Bank::Wave& w = bank.waves[i];
            kxtest::hevag::plainDecode(w.frames, w.bytes, w.channels, pcm[i].data());
        }
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}

// Reads the bank image as the sound system does at start-up. `cold`: before
// each load the previous clips are freed and the allocator hands its free
// memory back to the system (untimed), so that every load writes to fresh
// pages as the one load of a start-up does. Without it a load may reuse the
// pages of the one before, or not, depending on the allocator's thresholds
// (which the benchmarks run before move): an unstable figure for small clips.
void readBank(benchmark::State& state, const Bank& bank, bool cold) {
    std::vector<kxport::sound::SoundEffect> effects;
    std::size_t samples = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            effects = {};
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
            state.ResumeTiming();
        }
        if (!kxport::sound::readSblkBank(bank.image.data(), bank.image.size(), effects)) {
            state.SkipWithError("bank not read");
            return;
        }
        samples = 0;
        for (const auto& clip : effects) samples += clip.samples.size() / 2;
        benchmark::DoNotOptimize(effects.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}

void BM_HevagBank_Plain(benchmark::State& state) { plainBank(state, encodedBank()); }
void BM_HevagBank(benchmark::State& state) { readBank(state, encodedBank(), false); }
void BM_HevagBankCold(benchmark::State& state) { readBank(state, encodedBank(), true); }
void BM_HevagShortBank_Plain(benchmark::State& state) { plainBank(state, shortEffectBank()); }
void BM_HevagShortBank(benchmark::State& state) { readBank(state, shortEffectBank(), false); }
void BM_HevagShortBankCold(benchmark::State& state) { readBank(state, shortEffectBank(), true); }
BENCHMARK(BM_HevagBank_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagBank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagBankCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagShortBank_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagShortBank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevagShortBankCold)->Unit(benchmark::kMillisecond);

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
