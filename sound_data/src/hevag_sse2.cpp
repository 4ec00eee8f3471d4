// The HEVAG engine on SSE2: eight lanes (two vectors of four) decode eight
// jobs in lock-step. Per sample and lane it performs exactly the scalar
// operations: int32 to float conversion (kept as a float history, converted
// once per sample), four single-precision products and three sums in the
// format's order, truncation, the 32-bit sum, and the 16-bit clamp (a
// saturating pack). Out-of-range predictions and sums take a rare scalar path
// that saturates them like the portable engine.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "hevag_internal.h"
#include "hevag_lanes.h"
#include "sound_data/hevag.h"

namespace sound::detail {
namespace {

constexpr std::size_t kGroups = 4;
constexpr std::size_t kLanes = 4 * kGroups;

struct alignas(16) Block {
    std::int32_t delta[kHevagFrameSamples][kLanes];  // (d * 4096) >> shift
    std::int16_t out[kHevagFrameSamples][kLanes];
    float c[4][kLanes];
    float history[4][kLanes];  // float(h1) .. float(h4)
};

struct LaneJob {
    HevagJob job{};
    bool active = false;
};

// Shifted nibble values, by shift and nibble.
struct NibbleTable {
    std::int32_t value[16][16];
    NibbleTable() {
        for (int shift = 0; shift < 16; ++shift) {
            for (int n = 0; n < 16; ++n) value[shift][n] = (((n ^ 8) - 8) * 4096) >> shift;
        }
    }
};
const NibbleTable kNibbles;

void loadFrame(Block& b, std::size_t lane, const std::uint8_t* frame) {
    const int shift = frame[0] & 0x0F;
    int predictor = (frame[1] & 0xF0) | (frame[0] >> 4);
    if (predictor > 127) predictor = 0;
    const auto& c = hevagCoefficients[static_cast<std::size_t>(predictor)];
    for (std::size_t i = 0; i < 4; ++i) b.c[i][lane] = c[i];
    const std::int32_t* nibble = kNibbles.value[shift];
    for (std::size_t m = 0; m < kHevagFrameSamples / 2; ++m) {
        const int byte = frame[2 + m];
        b.delta[2 * m][lane] = nibble[byte & 0x0F];
        b.delta[2 * m + 1][lane] = nibble[byte >> 4];
    }
}

void storeFrame(const Block& b, std::size_t lane, const HevagJob& job) {
    std::uint8_t* at = job.out;
    for (std::size_t k = 0; k < kHevagFrameSamples; ++k, at += job.outStride) std::memcpy(at, &b.out[k][lane], 2);
}

[[gnu::noinline]] __m128i saturatePrediction(__m128 prediction) {
    alignas(16) float p[4];
    alignas(16) std::int32_t out[4];
    _mm_store_ps(p, prediction);
    for (int i = 0; i < 4; ++i) {
        out[i] = p[i] >= 2147483648.0f   ? std::numeric_limits<std::int32_t>::max()
                 : p[i] < -2147483648.0f ? std::numeric_limits<std::int32_t>::min()
                                         : static_cast<std::int32_t>(p[i]);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

[[gnu::noinline]] __m128i saturateSum(__m128i p, __m128i d) {
    alignas(16) std::int32_t pv[4];
    alignas(16) std::int32_t dv[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(pv), p);
    _mm_store_si128(reinterpret_cast<__m128i*>(dv), d);
    for (int i = 0; i < 4; ++i) {
        const std::int64_t s = static_cast<std::int64_t>(pv[i]) + dv[i];
        pv[i] = s > std::numeric_limits<std::int32_t>::max()   ? std::numeric_limits<std::int32_t>::max()
                : s < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                               : static_cast<std::int32_t>(s);
    }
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
            const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(&b.delta[k][4 * g]));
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
    std::size_t next = 0;
    std::size_t active = 0;
    auto start = [&](std::size_t lane) {
        for (auto& row : b.history) row[lane] = 0.0f;
        if (next < jobs.size()) {
            lanes[lane] = {jobs[next++], true};
            ++active;
            loadFrame(b, lane, lanes[lane].job.frames);
        } else {
            lanes[lane].active = false;
            loadFrame(b, lane, kIdleFrame);
        }
    };
    for (std::size_t lane = 0; lane < kLanes; ++lane) start(lane);

    while (active > 0) {
        decodeFrames(b);
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            LaneJob& l = lanes[lane];
            if (!l.active) continue;
            storeFrame(b, lane, l.job);
            l.job.out += kHevagFrameSamples * l.job.outStride;
            if (--l.job.frameCount == 0) {
                --active;
                start(lane);
            } else {
                l.job.frames += l.job.frameStride;
                loadFrame(b, lane, l.job.frames);
            }
        }
    }
}

}  // namespace sound::detail

#endif
