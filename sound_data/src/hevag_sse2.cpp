// The HEVAG engines on SSE2. Per sample and lane they perform exactly the
// scalar operations: int32 to float conversion (kept as a float history,
// converted once per sample), four single-precision products and three sums in
// the format's order, truncation, the 32-bit sum, and the 16-bit clamp (a
// saturating pack). Out-of-range predictions and sums take a rare scalar path
// that saturates them like the portable engine.
// - The channel engine runs the one or two channels of a stream in lock-step,
//   one lane each. The whole step from one sample to the next stays in vector
//   registers, which keeps the dependency chain short: a lone channel decodes
//   faster than the scalar loop, whose conversions cross to integer registers.
// - The job engine runs sixteen jobs (four vectors of four lanes) in
//   lock-step, a frame at a time; frames go in and samples come out through
//   8 x 8 transposes.
#include "hevag_lanes.h"

#if KX_HEVAG_SSE2

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "hevag_internal.h"
#include "kxport/sound_data/hevag.h"

// Kept out of line: the saturating paths are rare and would bloat the loop.
#if defined(_MSC_VER)
#define KX_NOINLINE __declspec(noinline)
#else
#define KX_NOINLINE __attribute__((noinline))
#endif

// The loops over the four vectors of the job engine must unroll, so that
// their histories live in registers; -O2 alone leaves them in memory.
#if defined(__clang__)
#define KX_UNROLL_GROUPS _Pragma("unroll")
#elif defined(__GNUC__)
#define KX_UNROLL_GROUPS _Pragma("GCC unroll 4")
#else
#define KX_UNROLL_GROUPS
#endif

namespace kxport::sound::detail {
namespace {

constexpr std::size_t kGroups = 4;
constexpr std::size_t kLanes = 4 * kGroups;
constexpr std::size_t kRows = 32;  // 28 samples, padded to whole 8 x 8 blocks

// Per-sample data held sample-major (row k, one column per lane), so that a
// vector instruction takes one sample of four lanes.
struct alignas(16) Block {
    std::int16_t delta[kRows][kLanes];  // (d * 4096) >> shift
    std::int16_t out[kRows][kLanes];    // clamped samples
    float c[4][kLanes];
    float history[4][kLanes];  // float(h1) .. float(h4)
    std::int16_t laneOut[kLanes][kRows];  // out, lane-major
};

struct LaneJob {
    HevagJob job{};
    bool active = false;
};

// Transposes an 8 x 8 block of int16: r[i][j] becomes r[j][i].
inline void transpose8x8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The 28 shifted nibbles of a frame, samples 0-7, 8-15, 16-23 and 24-31
// (the last four zero). A nibble placed in the top four bits of an int16 is
// its signed value times 4096; the arithmetic shift then divides it.
inline void frameDeltas(const std::uint8_t* frame, __m128i out[4]) {
    const __m128i raw = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame)), 2);
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(raw, mask);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(raw, 4), mask);
    const __m128i first = _mm_unpacklo_epi8(lo, hi);
    const __m128i second = _mm_unpackhi_epi8(lo, hi);
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(hevagShift(frame));
    out[0] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(zero, first), 4), shift);
    out[1] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(zero, first), 4), shift);
    out[2] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(zero, second), 4), shift);
    out[3] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(zero, second), 4), shift);
}

// Loads the next frame of every lane. The coefficient rows of four lanes are
// transposed in registers, so that each is stored as one vector (scalar stores
// read back as a vector would stall the loads that follow).
void loadFrames(Block& b, const std::uint8_t* const frames[kLanes]) {
    for (std::size_t first = 0; first < kLanes; first += 4) {
        __m128 rows[4];
        for (std::size_t l = 0; l < 4; ++l) {
            rows[l] = _mm_loadu_ps(hevagCoefficients[hevagPredictor(frames[first + l])].data());
        }
        _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
        for (std::size_t i = 0; i < 4; ++i) _mm_store_ps(&b.c[i][first], rows[i]);
    }
    for (std::size_t first = 0; first < kLanes; first += 8) {
        __m128i deltas[8][4];
        for (std::size_t l = 0; l < 8; ++l) frameDeltas(frames[first + l], deltas[l]);
        for (std::size_t block = 0; block < 4; ++block) {
            __m128i r[8];
            for (std::size_t l = 0; l < 8; ++l) r[l] = deltas[l][block];
            transpose8x8(r);
            for (std::size_t j = 0; j < 8; ++j) {
                _mm_store_si128(reinterpret_cast<__m128i*>(&b.delta[8 * block + j][first]), r[j]);
            }
        }
    }
}

// Writes the decoded frame of every active lane to its job's output.
void storeFrames(Block& b, const LaneJob lanes[kLanes]) {
    for (std::size_t first = 0; first < kLanes; first += 8) {
        for (std::size_t block = 0; block < 4; ++block) {
            __m128i r[8];
            for (std::size_t j = 0; j < 8; ++j) {
                r[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(&b.out[8 * block + j][first]));
            }
            transpose8x8(r);
            for (std::size_t l = 0; l < 8; ++l) {
                _mm_store_si128(reinterpret_cast<__m128i*>(&b.laneOut[first + l][8 * block]), r[l]);
            }
        }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (!lanes[lane].active) continue;
        const HevagJob& job = lanes[lane].job;
        if (job.outStride == sizeof(std::int16_t)) {
            std::memcpy(job.out, b.laneOut[lane], kHevagFrameSamples * sizeof(std::int16_t));
            continue;
        }
        std::uint8_t* at = job.out;
        std::size_t k = 0;
        if (job.outStride == 2 * sizeof(std::int16_t)) {
            // One channel of two: blend four samples at a time into the
            // interleaved output, keeping the other channel's. Blocks stay
            // short of this channel's last sample, so never pass the output.
            const __m128i mine = _mm_set1_epi32(0xFFFF);
            for (; k + 4 < kHevagFrameSamples; k += 4, at += 16) {
                auto* to = reinterpret_cast<__m128i*>(at);
                const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.laneOut[lane][k]));
                _mm_storeu_si128(to, _mm_or_si128(_mm_andnot_si128(mine, _mm_loadu_si128(to)),
                                                  _mm_unpacklo_epi16(samples, _mm_setzero_si128())));
            }
        }
        for (; k < kHevagFrameSamples; ++k, at += job.outStride) {
            std::memcpy(at, &b.laneOut[lane][k], sizeof(std::int16_t));
        }
    }
}

KX_NOINLINE __m128i saturatePrediction(__m128 prediction) {
    alignas(16) float p[4];
    alignas(16) std::int32_t out[4];
    _mm_store_ps(p, prediction);
    for (int i = 0; i < 4; ++i) out[i] = hevagTruncate(p[i]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

KX_NOINLINE __m128i saturateSum(__m128i p, __m128i d) {
    alignas(16) std::int32_t pv[4];
    alignas(16) std::int32_t dv[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(pv), p);
    _mm_store_si128(reinterpret_cast<__m128i*>(dv), d);
    for (int i = 0; i < 4; ++i) pv[i] = hevagAdd(pv[i], dv[i]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(pv));
}

// Decodes one frame in every lane.
void decodeFrames(Block& b) {
    const __m128 high = _mm_set1_ps(2147483648.0f);
    const __m128 low = _mm_set1_ps(-2147483648.0f);
    __m128 c0[kGroups], c1[kGroups], c2[kGroups], c3[kGroups];
    __m128 h1[kGroups], h2[kGroups], h3[kGroups], h4[kGroups];
    KX_UNROLL_GROUPS
    for (std::size_t g = 0; g < kGroups; ++g) {
        c0[g] = _mm_load_ps(&b.c[0][4 * g]);
        c1[g] = _mm_load_ps(&b.c[1][4 * g]);
        c2[g] = _mm_load_ps(&b.c[2][4 * g]);
        c3[g] = _mm_load_ps(&b.c[3][4 * g]);
        h1[g] = _mm_load_ps(&b.history[0][4 * g]);
        h2[g] = _mm_load_ps(&b.history[1][4 * g]);
        h3[g] = _mm_load_ps(&b.history[2][4 * g]);
        h4[g] = _mm_load_ps(&b.history[3][4 * g]);
    }
    for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
        __m128i s[kGroups];
        KX_UNROLL_GROUPS
        for (std::size_t g = 0; g < kGroups; ++g) {
            const __m128 prediction = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(h1[g], c0[g]), _mm_mul_ps(h2[g], c1[g])), _mm_mul_ps(h3[g], c2[g])),
                _mm_mul_ps(h4[g], c3[g]));
            __m128i p = _mm_cvttps_epi32(prediction);
            const __m128 outside = _mm_or_ps(_mm_cmpge_ps(prediction, high), _mm_cmplt_ps(prediction, low));
            if (_mm_movemask_ps(outside) != 0) [[unlikely]] p = saturatePrediction(prediction);
            const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.delta[k][4 * g]));
            const __m128i d = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
            s[g] = _mm_add_epi32(p, d);
            const __m128i overflow = _mm_and_si128(_mm_xor_si128(s[g], p), _mm_xor_si128(s[g], d));
            if (_mm_movemask_ps(_mm_castsi128_ps(overflow)) != 0) [[unlikely]] s[g] = saturateSum(p, d);
            h4[g] = h3[g];
            h3[g] = h2[g];
            h2[g] = h1[g];
            h1[g] = _mm_cvtepi32_ps(s[g]);
        }
        static_assert(kGroups % 2 == 0);
        KX_UNROLL_GROUPS
        for (std::size_t g = 0; g < kGroups; g += 2) {
            _mm_store_si128(reinterpret_cast<__m128i*>(&b.out[k][4 * g]), _mm_packs_epi32(s[g], s[g + 1]));
        }
    }
    KX_UNROLL_GROUPS
    for (std::size_t g = 0; g < kGroups; ++g) {
        _mm_store_ps(&b.history[0][4 * g], h1[g]);
        _mm_store_ps(&b.history[1][4 * g], h2[g]);
        _mm_store_ps(&b.history[2][4 * g], h3[g]);
        _mm_store_ps(&b.history[3][4 * g], h4[g]);
    }
}

// The channel engine: L channels (1 or 2) in lock-step, one lane each.
template <int L>
struct alignas(16) ChannelStep {
    std::int32_t delta[32 * L];  // sample-major: delta[k * L + lane], padded to 32 samples
    std::int32_t out[32 * L];    // unclamped samples, same order
};

// Sign-extends the int16 in the low (high) half of v to int32.
inline __m128i widenLow(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widenHigh(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

KX_NOINLINE __m128i saturateStep(__m128 prediction, __m128i d) {
    alignas(16) float p[4];
    alignas(16) std::int32_t dv[4];
    alignas(16) std::int32_t s[4];
    _mm_store_ps(p, prediction);
    _mm_store_si128(reinterpret_cast<__m128i*>(dv), d);
    for (int i = 0; i < 4; ++i) s[i] = hevagAdd(hevagTruncate(p[i]), dv[i]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
}

// One frame row of the channel engine: each lane's frame (a silent frame
// replaced by zeros: zero history, zero prediction, zero deltas), the lanes
// whose history goes on, and the predictor's coefficients with lane i holding
// channel i's (lanes beyond L are never stored).
template <int L>
struct FrameRow {
    const std::uint8_t* frame[L];
    __m128 keep;
    __m128 c0, c1, c2, c3;
};

// The four previous samples of every lane, newest first.
struct History {
    __m128 h1 = _mm_setzero_ps(), h2 = h1, h3 = h1, h4 = h1;
};

template <int L>
FrameRow<L> loadRow(const std::uint8_t* frames, std::size_t f, std::size_t channels, std::size_t first) {
    static constexpr std::uint8_t kZeroFrame[kHevagFrameBytes] = {};
    FrameRow<L> r;
    __m128 row[L];
    r.keep = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int lane = 0; lane < L; ++lane) {
        r.frame[lane] = frames + (f * channels + first + static_cast<std::size_t>(lane)) * kHevagFrameBytes;
        if (hevagIsSilent(r.frame[lane])) {
            r.frame[lane] = kZeroFrame;
            r.keep = _mm_and_ps(r.keep, _mm_castsi128_ps(_mm_set_epi32(lane == 3 ? 0 : -1, lane == 2 ? 0 : -1,
                                                                        lane == 1 ? 0 : -1, lane == 0 ? 0 : -1)));
        }
        row[lane] = _mm_loadu_ps(hevagCoefficients[hevagPredictor(r.frame[lane])].data());
    }
    if constexpr (L == 1) {
        r.c0 = row[0];
        r.c1 = _mm_shuffle_ps(row[0], row[0], 1);
        r.c2 = _mm_shuffle_ps(row[0], row[0], 2);
        r.c3 = _mm_shuffle_ps(row[0], row[0], 3);
    } else {
        const __m128 lo = _mm_unpacklo_ps(row[0], row[1]);  // c0 c0 c1 c1
        const __m128 hi = _mm_unpackhi_ps(row[0], row[1]);  // c2 c2 c3 c3
        r.c0 = lo;
        r.c1 = _mm_movehl_ps(lo, lo);
        r.c2 = hi;
        r.c3 = _mm_movehl_ps(hi, hi);
    }
    return r;
}

// The row's deltas, widened to 32 bits, into step.delta (sample-major).
template <int L>
void widenDeltas(const FrameRow<L>& r, ChannelStep<L>& step) {
    __m128i d16[L][4];
    for (int lane = 0; lane < L; ++lane) frameDeltas(r.frame[lane], d16[lane]);
    auto* delta = reinterpret_cast<__m128i*>(step.delta);
    for (int block = 0; block < 4; ++block) {
        if constexpr (L == 1) {
            _mm_store_si128(delta + 2 * block, widenLow(d16[0][block]));
            _mm_store_si128(delta + 2 * block + 1, widenHigh(d16[0][block]));
        } else {
            const __m128i lo = _mm_unpacklo_epi16(d16[0][block], d16[1][block]);
            const __m128i hi = _mm_unpackhi_epi16(d16[0][block], d16[1][block]);
            _mm_store_si128(delta + 4 * block, widenLow(lo));
            _mm_store_si128(delta + 4 * block + 1, widenHigh(lo));
            _mm_store_si128(delta + 4 * block + 2, widenLow(hi));
            _mm_store_si128(delta + 4 * block + 3, widenHigh(hi));
        }
    }
}

// The row's samples, unclamped, into step.out, the history moving along.
template <int L>
void predictRow(const FrameRow<L>& r, History& h, ChannelStep<L>& step) {
    const __m128i intMin = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
    for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
        const __m128 prediction =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h.h1, r.c0), _mm_mul_ps(h.h2, r.c1)), _mm_mul_ps(h.h3, r.c2)),
                       _mm_mul_ps(h.h4, r.c3));
        const __m128i p = _mm_cvttps_epi32(prediction);
        __m128i d;
        if constexpr (L == 1) {
            d = _mm_cvtsi32_si128(step.delta[k]);
        } else {
            d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&step.delta[2 * k]));
        }
        __m128i s = _mm_add_epi32(p, d);
        // Out of range: the conversion gave INT32_MIN, or the sum wrapped.
        const __m128i odd = _mm_or_si128(_mm_cmpeq_epi32(p, intMin),
                                         _mm_and_si128(_mm_xor_si128(s, p), _mm_xor_si128(s, d)));
        if ((_mm_movemask_ps(_mm_castsi128_ps(odd)) & ((1 << L) - 1)) != 0) [[unlikely]] {
            s = saturateStep(prediction, d);
        }
        h.h4 = h.h3;
        h.h3 = h.h2;
        h.h2 = h.h1;
        h.h1 = _mm_cvtepi32_ps(s);
        if constexpr (L == 1) {
            step.out[k] = _mm_cvtsi128_si32(s);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&step.out[2 * k]), s);
        }
    }
}

// The row's samples clamped to 16 bits (a saturating pack), stored
// interleaved at `at` among `channels` channels.
template <int L>
void storeRow(const ChannelStep<L>& step, std::int16_t* at, std::size_t channels) {
    alignas(16) std::int16_t pcm[32 * L];
    for (int i = 0; i < 4 * L; ++i) {
        const auto* from = reinterpret_cast<const __m128i*>(&step.out[8 * i]);
        _mm_store_si128(reinterpret_cast<__m128i*>(&pcm[8 * i]), _mm_packs_epi32(_mm_load_si128(from), _mm_load_si128(from + 1)));
    }
    if (channels == static_cast<std::size_t>(L)) {
        std::memcpy(at, pcm, sizeof(std::int16_t) * kHevagFrameSamples * L);
    } else {
        for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
            std::memcpy(at + k * channels, &pcm[k * L], sizeof(std::int16_t) * L);
        }
    }
}

template <int L>
void decodeLockStep(const std::uint8_t* frames, std::size_t perChannel, std::size_t channels, std::size_t first,
                    std::int16_t* out) {
    ChannelStep<L> step{};  // the padding stays zero
    History h;
    for (std::size_t f = 0; f < perChannel; ++f) {
        const FrameRow<L> r = loadRow<L>(frames, f, channels, first);
        h.h1 = _mm_and_ps(h.h1, r.keep);
        h.h2 = _mm_and_ps(h.h2, r.keep);
        h.h3 = _mm_and_ps(h.h3, r.keep);
        h.h4 = _mm_and_ps(h.h4, r.keep);
        widenDeltas(r, step);
        predictRow(r, h, step);
        storeRow(step, out + f * kHevagFrameSamples * channels + first, channels);
    }
}

}  // namespace

void decodeHevagChannels(const std::uint8_t* frames, std::size_t perChannel, int channelCount, std::int16_t* out) {
    const auto channels = static_cast<std::size_t>(channelCount);
    std::size_t c = 0;
    for (; c + 2 <= channels; c += 2) decodeLockStep<2>(frames, perChannel, channels, c, out);
    if (c < channels) decodeLockStep<1>(frames, perChannel, channels, c, out);
}

void runHevagJobs(const std::vector<HevagJob>& jobs) {
    if (jobs.size() == 1) {
        // One chain: the channel engine's lone lane, when the job has the
        // layout of one channel of a stream.
        const HevagJob& job = jobs.front();
        const std::size_t channels = job.frameStride / kHevagFrameBytes;
        if (channels >= 1 && job.frameStride == channels * kHevagFrameBytes &&
            job.outStride == channels * sizeof(std::int16_t) &&
            reinterpret_cast<std::uintptr_t>(job.out) % alignof(std::int16_t) == 0) {
            decodeLockStep<1>(job.frames, job.frameCount, channels, 0, reinterpret_cast<std::int16_t*>(job.out));
            return;
        }
    }
    if (jobs.size() < 2) {
        runHevagJobsPortable(jobs);
        return;
    }
    static constexpr std::uint8_t kIdleFrame[kHevagFrameBytes] = {};
    Block b{};
    LaneJob lanes[kLanes];
    const std::uint8_t* frames[kLanes];
    std::size_t next = 0;
    std::size_t active = 0;
    // A lane without a job decodes a silent dummy frame and stores nothing.
    auto start = [&](std::size_t lane) {
        for (auto& row : b.history) row[lane] = 0.0f;
        if (next < jobs.size()) {
            lanes[lane] = {jobs[next++], true};
            ++active;
            frames[lane] = lanes[lane].job.frames;
        } else {
            lanes[lane].active = false;
            frames[lane] = kIdleFrame;
        }
    };
    for (std::size_t lane = 0; lane < kLanes; ++lane) start(lane);
    loadFrames(b, frames);

    while (active > 0) {
        decodeFrames(b);
        storeFrames(b, lanes);
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            LaneJob& l = lanes[lane];
            if (!l.active) continue;
            l.job.out += kHevagFrameSamples * l.job.outStride;
            if (--l.job.frameCount == 0) {
                --active;
                start(lane);
            } else {
                l.job.frames += l.job.frameStride;
                frames[lane] = l.job.frames;
            }
        }
        loadFrames(b, frames);
    }
}

}  // namespace kxport::sound::detail

#endif
