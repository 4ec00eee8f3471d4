// HEVAG streams shaped like real sound effects, for tests and benchmarks: a
// small closed-loop encoder, synthetic signals (tones, noise, envelopes) and a
// plain one-sample-at-a-time decoder written straight from the format, used as
// the reference and as the benchmarks' baseline. Deterministic for a given
// variant. Include with floating-point contraction off: the prediction rounds
// after every product and sum.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "kxport/sound_data/hevag.h"
#include "sblk_writer.h"

namespace kxtest::hevag {

using Frames = std::vector<std::uint8_t>;

// The format's prediction: ((h1*c0 + h2*c1) + h3*c2) + h4*c3 in single
// precision, truncated toward zero, saturating beyond the 32-bit range.
inline std::int32_t predict(const std::array<float, 4>& c, const std::int32_t h[4]) {
    const float p = ((static_cast<float>(h[0]) * c[0] + static_cast<float>(h[1]) * c[1]) + static_cast<float>(h[2]) * c[2]) +
                    static_cast<float>(h[3]) * c[3];
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(p);
}

inline std::int32_t sum(std::int32_t p, int d, int shift) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{p} + ((d * 4096) >> shift), INT32_MIN, INT32_MAX));
}

inline std::int16_t clamp16(std::int32_t s) { return static_cast<std::int16_t>(std::clamp(s, -32768, 32767)); }

// The plain decoder: one channel after the other, one sample at a time.
// `out` holds hevagSampleCount(byteCount, channelCount) samples.
inline void plainDecode(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::int16_t* out) {
    if (channelCount < 1) return;
    const auto channels = static_cast<std::size_t>(channelCount);
    const std::size_t perChannel = byteCount / 16 / channels;
    for (std::size_t c = 0; c < channels; ++c) {
        std::int32_t h[4] = {0, 0, 0, 0};
        for (std::size_t f = 0; f < perChannel; ++f) {
            const std::uint8_t* frame = frames + (f * channels + c) * 16;
            std::int16_t* at = out + f * 28 * channels + c;
            if ((frame[1] & 0x0F) >= 7) {
                for (std::size_t k = 0; k < 28; ++k) at[k * channels] = 0;
                h[0] = h[1] = h[2] = h[3] = 0;
                continue;
            }
            const int shift = frame[0] & 0x0F;
            const int row = (frame[1] & 0xF0) | (frame[0] >> 4);
            const auto& coefficients = kxport::sound::hevagCoefficients[static_cast<std::size_t>(row > 127 ? 0 : row)];
            for (std::size_t k = 0; k < 28; ++k) {
                const int nibble = (frame[2 + k / 2] >> (4 * (k % 2))) & 0x0F;
                const std::int32_t s = sum(predict(coefficients, h), nibble >= 8 ? nibble - 16 : nibble, shift);
                at[k * channels] = clamp16(s);
                h[3] = h[2];
                h[2] = h[1];
                h[1] = h[0];
                h[0] = s;
            }
        }
    }
}

// A synthetic sound effect: a few tones with a gliding pitch over low-passed
// noise, under an envelope that rises quickly and fades over the whole sound.
// Full scale is 32767.
inline std::vector<float> synthSignal(std::size_t samples, std::uint32_t variant, float sampleRate = 48000.0f) {
    std::mt19937 rng(variant);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int toneCount = 1 + static_cast<int>(rng() % 3);
    float freq[3], amp[3], glide[3], phase[3] = {0, 0, 0};
    for (int t = 0; t < toneCount; ++t) {
        freq[t] = 80.0f + 3000.0f * unit(rng) * unit(rng);
        amp[t] = 0.15f + 0.3f * unit(rng);
        glide[t] = 1.0f + (unit(rng) - 0.5f) * 2e-5f;
    }
    const float noise = 0.02f + 0.25f * unit(rng), smooth = 0.05f + 0.9f * unit(rng);
    const float attack = sampleRate * (0.002f + 0.05f * unit(rng));
    const float decay = 1.0f / (static_cast<float>(samples) * (0.3f + 0.7f * unit(rng)));  // fades over the sound
    const float fall = std::exp(-decay);
    std::vector<float> out(samples);
    float lowpassed = 0.0f, level = 1.0f;
    for (std::size_t i = 0; i < samples; ++i) {
        float v = 0.0f;
        for (int t = 0; t < toneCount; ++t) {
            phase[t] += 6.2831853f * freq[t] / sampleRate;
            if (phase[t] > 6.2831853f) phase[t] -= 6.2831853f;
            freq[t] *= glide[t];
            v += amp[t] * std::sin(phase[t]);
        }
        lowpassed += smooth * ((2.0f * unit(rng) - 1.0f) - lowpassed);
        v += noise * lowpassed;
        level *= fall;
        out[i] = std::clamp(v * std::min(1.0f, static_cast<float>(i) / attack) * level * 32767.0f, -32768.0f, 32767.0f);
    }
    return out;
}

// Encodes one channel. For each frame the predictors are ranked by the error
// of predicting the signal from itself; the best few are then tried with the
// shifts around the one the residual needs, decoding as the decoder will, and
// the choice with the least squared error is kept. `silentTail` silent frames
// (flag 7) end the channel.
inline Frames encode(const std::vector<float>& signal, std::size_t silentTail = 2) {
    const auto& table = kxport::sound::hevagCoefficients;
    constexpr int kTried = 3;  // predictors tried in the closed loop, each with three shifts
    const std::size_t frameCount = (signal.size() + 27) / 28;
    Frames out((frameCount + silentTail) * 16, 0);
    std::int32_t h[4] = {0, 0, 0, 0};
    for (std::size_t f = 0; f < frameCount; ++f) {
        double x[32] = {};  // x[0..3]: the four samples before the frame
        for (std::size_t i = 0; i < 32; ++i) {
            const std::size_t at = f * 28 + i;
            if (at >= 4 && at - 4 < signal.size()) x[i] = signal[at - 4];
        }
        double r[5][5];  // autocorrelation of the frame at lags i, j
        for (int i = 0; i < 5; ++i) {
            for (int j = i; j < 5; ++j) {
                double acc = 0.0;
                for (int k = 4; k < 32; ++k) acc += x[k - i] * x[k - j];
                r[i][j] = r[j][i] = acc;
            }
        }
        std::array<std::pair<double, int>, 128> ranked;
        for (int row = 0; row < 128; ++row) {
            const auto& c = table[static_cast<std::size_t>(row)];
            double e = r[0][0];
            for (int i = 0; i < 4; ++i) {
                e -= 2.0 * c[static_cast<std::size_t>(i)] * r[0][i + 1];
                for (int j = 0; j < 4; ++j) e += c[static_cast<std::size_t>(i)] * c[static_cast<std::size_t>(j)] * r[i + 1][j + 1];
            }
            ranked[static_cast<std::size_t>(row)] = {e, row};
        }
        std::partial_sort(ranked.begin(), ranked.begin() + kTried, ranked.end());

        // The trials run side by side, sample by sample, so that their
        // dependency chains overlap.
        struct Trial {
            int row, shift;
            std::int32_t h[4];
            std::uint8_t frame[16];
            double error;
        };
        Trial trials[kTried * 3];
        int n = 0;
        for (int t = 0; t < kTried; ++t) {
            const int row = ranked[static_cast<std::size_t>(t)].second;
            const auto& c = table[static_cast<std::size_t>(row)];
            double peak = 0.0;  // of the residual when predicting the signal from itself
            for (int k = 4; k < 32; ++k) {
                peak = std::max(peak, std::fabs(x[k] - (c[0] * x[k - 1] + c[1] * x[k - 2] + c[2] * x[k - 3] + c[3] * x[k - 4])));
            }
            int coarse = 12;  // the finest shift whose step, times 8, covers the peak
            while (coarse > 0 && static_cast<double>(8 << (12 - coarse)) < peak) --coarse;
            for (int shift = std::max(coarse - 1, 0); shift <= std::min(coarse + 1, 12); ++shift) {
                Trial& trial = trials[n++];
                trial = {row, shift, {h[0], h[1], h[2], h[3]}, {}, 0.0};
                trial.frame[0] = static_cast<std::uint8_t>(((row & 0x0F) << 4) | shift);
                trial.frame[1] = static_cast<std::uint8_t>(row & 0xF0);
            }
        }
        for (int k = 0; k < 28; ++k) {
            for (int t = 0; t < n; ++t) {
                Trial& trial = trials[t];
                const std::int32_t p = predict(table[static_cast<std::size_t>(trial.row)], trial.h);
                const double step = static_cast<double>(4096 >> trial.shift);
                const double q = std::clamp((x[k + 4] - p) / step, -8.0, 7.0);  // rounded to the nearest nibble
                const int d = q >= 0.0 ? static_cast<int>(q + 0.5) : -static_cast<int>(0.5 - q);
                const std::int32_t s = sum(p, d, trial.shift);
                const double miss = clamp16(s) - x[k + 4];
                trial.error += miss * miss;
                trial.frame[2 + k / 2] |= static_cast<std::uint8_t>((d & 0x0F) << (4 * (k % 2)));
                trial.h[3] = trial.h[2];
                trial.h[2] = trial.h[1];
                trial.h[1] = trial.h[0];
                trial.h[0] = s;
            }
        }
        const Trial* best = &trials[0];
        for (int t = 1; t < n; ++t) {
            if (trials[t].error < best->error) best = &trials[t];
        }
        std::copy(best->frame, best->frame + 16, out.begin() + static_cast<std::ptrdiff_t>(f * 16));
        std::copy(best->h, best->h + 4, h);
    }
    for (std::size_t f = frameCount; f < frameCount + silentTail; ++f) out[f * 16 + 1] = 7;
    return out;
}

// Interleaves whole frames of equally long channels: frame f of channel c
// becomes frame f * channels + c.
inline Frames interleave(const std::vector<Frames>& channels) {
    Frames out(channels.size() * channels.front().size());
    const std::size_t frameCount = channels.front().size() / 16;
    for (std::size_t f = 0; f < frameCount; ++f) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::copy_n(channels[c].begin() + static_cast<std::ptrdiff_t>(f * 16), 16,
                        out.begin() + static_cast<std::ptrdiff_t>((f * channels.size() + c) * 16));
        }
    }
    return out;
}

// A sound effect of `samples` samples per channel, encoded and interleaved.
inline Frames soundEffect(std::size_t samples, int channelCount, std::uint32_t variant) {
    std::vector<Frames> channels;
    for (int c = 0; c < channelCount; ++c) channels.push_back(encode(synthSignal(samples, variant * 7 + static_cast<std::uint32_t>(c))));
    return interleave(channels);
}

// A bank of `count` encoded sound effects at 48000 Hz, one in three stereo
// (sounds 0, 3, 6, ...), whose lengths in samples per channel spread evenly on
// a log scale from `shortest` to `longest`, so that most are short. Sound i
// plays wave i.
inline SblkWriter effectBank(std::size_t count, std::size_t shortest, std::size_t longest, std::uint32_t variant) {
    SblkWriter writer;
    std::mt19937 rng(variant);
    const double range = static_cast<double>(longest) / static_cast<double>(shortest);
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool stereo = i % 3 == 0;
        const double spread = static_cast<double>(rng() % 10000) / 10000.0;
        const auto samples = static_cast<std::size_t>(static_cast<double>(shortest) * std::pow(range, spread));
        writer.addSound({196, 0, stereo ? 3u : 0u, soundEffect(samples, stereo ? 2 : 1, 1000 + i)});
    }
    return writer;
}

// The shape of a bank of short effects: 300 sounds of 0.04 to 0.5 s, 71 to
// 857 frames per channel with the two silent frames that end each channel.
inline SblkWriter shortEffectBank() { return effectBank(300, 69 * 28, 855 * 28, 5); }

}  // namespace kxtest::hevag
