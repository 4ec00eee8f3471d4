// The HEVAG engine on SSE2: sixteen lanes (four vectors of four) decode
// sixteen jobs in lock-step, a frame at a time; frames go in and samples come
// out through 8 x 8 transposes. Per sample and lane it performs exactly the scalar
// operations: int32 to float conversion (kept as a float history, converted
// once per sample), four single-precision products and three sums in the
// format's order, truncation, the 32-bit sum, and the 16-bit clamp (a
// saturating pack). Out-of-range predictions and sums take a rare scalar path
// that saturates them like the portable engine.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "hevag_internal.h"
#include "hevag_lanes.h"
#include "kxport/sound_data/hevag.h"

// Kept out of line: the saturating paths are rare and would bloat the loop.
#if defined(_MSC_VER)
#define KX_NOINLINE __declspec(noinline)
#else
#define KX_NOINLINE __attribute__((noinline))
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
    const __m128i shift = _mm_cvtsi32_si128(frame[0] & 0x0F);
    out[0] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(zero, first), 4), shift);
    out[1] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(zero, first), 4), shift);
    out[2] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(zero, second), 4), shift);
    out[3] = _mm_sra_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(zero, second), 4), shift);
}

// Loads the next frame of every lane.
void loadFrames(Block& b, const std::uint8_t* const frames[kLanes]) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uint8_t* frame = frames[lane];
        int predictor = (frame[1] & 0xF0) | (frame[0] >> 4);
        if (predictor > 127) predictor = 0;
        const auto& c = hevagCoefficients[static_cast<std::size_t>(predictor)];
        for (std::size_t i = 0; i < 4; ++i) b.c[i][lane] = c[i];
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
        for (std::size_t k = 0; k < kHevagFrameSamples; ++k, at += job.outStride) {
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
        for (std::size_t g = 0; g < kGroups; g += 2) {
            _mm_store_si128(reinterpret_cast<__m128i*>(&b.out[k][4 * g]), _mm_packs_epi32(s[g], s[g + 1]));
        }
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
        _mm_store_ps(&b.history[0][4 * g], h1[g]);
        _mm_store_ps(&b.history[1][4 * g], h2[g]);
        _mm_store_ps(&b.history[2][4 * g], h3[g]);
        _mm_store_ps(&b.history[3][4 * g], h4[g]);
    }
}

}  // namespace

void runHevagJobs(const std::vector<HevagJob>& jobs) {
    if (jobs.size() < 2) {
        runHevagJobsPortable(jobs);  // one chain: the scalar engine has less to do per sample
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
