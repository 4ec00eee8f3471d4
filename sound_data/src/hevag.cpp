/*
 * Decodes HEVAG ADPCM frames into interleaved 16-bit PCM. One path decodes each channel from start
 * to end; the other first cuts streams into runs of frames between silent ones, then decodes four
 * runs side by side. Both give the same samples because a silent frame clears the prediction
 * history, so each run can start from zeros without knowing what came before. Within a run every
 * sample depends on the four before it, so frames and samples must be taken in order. The public
 * entry sizes the output and then decodes by channel.
 */
#include "kxport/sound_data/hevag.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include "hevag_internal.h"
#include "hevag_lanes.h"

// The prediction's rounding after every product and sum is part of the format:
// this file is built with floating-point contraction off (see CMakeLists.txt).
// In C++20 >> of a negative value is an arithmetic shift.

namespace kxport::sound {
namespace detail {
namespace {

constexpr std::size_t kLanes = 4;

void store(std::uint8_t* at, std::int32_t s) {
    // Clamps, so 40000 is stored as 32767; the copy by bytes lets `at` have any alignment.
    const std::int16_t v = s > 32767 ? 32767 : s < -32768 ? -32768 : static_cast<std::int16_t>(s);
    std::memcpy(at, &v, sizeof v);
}

// The state of one run in progress. h1 is the newest earlier sample and h4 the oldest; they carry
// over from frame to frame, while `c` and `delta` are replaced for each.
struct Lane {
    HevagJob job{};
    std::int32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;
    std::array<float, 4> c{};
    std::int32_t delta[kHevagFrameSamples] = {};  // (d * 4096) >> shift per sample
    bool active = false;
};

// Loads the lane's next frame: coefficients and the shifted nibbles.
void loadFrame(Lane& lane) {
    const std::uint8_t* frame = lane.job.frames;
    const int shift = hevagShift(frame);
    lane.c = hevagCoefficients[hevagPredictor(frame)];
    for (std::size_t m = 0; m < kHevagFrameSamples / 2; ++m) {
        const int byte = frame[2 + m];
        // Sign-extends a nibble: 0xF becomes 7 - 8 = -1, 0x8 becomes 0 - 8 = -8, and 0x7 stays 7.
        // The low nibble is the earlier sample.
        const int lo = ((byte & 0x0F) ^ 8) - 8;
        const int hi = ((byte >> 4) ^ 8) - 8;
        // With a nibble of -3 and a shift of 2 this is -12288 >> 2 = -3072.
        lane.delta[2 * m] = (lo * 4096) >> shift;
        lane.delta[2 * m + 1] = (hi * 4096) >> shift;
    }
}

// One sample of one lane: the prediction, the sum, the history shift.
inline std::int32_t step(Lane& lane, std::size_t k) {
    const std::int32_t s = hevagAdd(hevagPredict(lane.c, lane.h1, lane.h2, lane.h3, lane.h4), lane.delta[k]);
    // Moved from the oldest end, or the newest value would overwrite them all.
    lane.h4 = lane.h3;
    lane.h3 = lane.h2;
    lane.h2 = lane.h1;
    lane.h1 = s;
    return s;
}

}  // namespace

// Needs a channel count of at least 1 and room in `out` for perChannel * kHevagFrameSamples
// samples per channel.
void decodeHevagChannelsPortable(const std::uint8_t* frames, std::size_t perChannel, int channelCount,
                                 std::int16_t* out) {
    const auto channels = static_cast<std::size_t>(channelCount);
    for (std::size_t c = 0; c < channels; ++c) {
        std::int32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;
        for (std::size_t f = 0; f < perChannel; ++f) {
            // Frames alternate by channel while the output alternates by sample: in stereo, frame
            // 3 of the second channel is frame 7 of the input.
            const std::uint8_t* frame = frames + (f * channels + c) * kHevagFrameBytes;
            std::int16_t* at = out + f * kHevagFrameSamples * channels + c;
            if (hevagIsSilent(frame)) {
                for (std::size_t k = 0; k < kHevagFrameSamples; ++k) at[k * channels] = 0;
                h1 = h2 = h3 = h4 = 0;
                continue;
            }
            Lane lane;
            lane.job.frames = frame;
            loadFrame(lane);
            for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
                const std::int32_t s = hevagAdd(hevagPredict(lane.c, h1, h2, h3, h4), lane.delta[k]);
                // Only the output is clamped; the history keeps the full value, since the next
                // predictions build on it.
                at[k * channels] = static_cast<std::int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
                h4 = h3;
                h3 = h2;
                h2 = h1;
                h1 = s;
            }
        }
    }
}

// Writes silent frames at once and appends a job for each run of others. The list is not cleared,
// so several streams can share it; `frames` and `out` must stay in place until the jobs have run.
void addHevagJobs(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::uint8_t* out,
                  std::vector<HevagJob>& jobs) {
    if (channelCount < 1) return;
    const auto channels = static_cast<std::size_t>(channelCount);
    const std::size_t perChannel = byteCount / kHevagFrameBytes / channels;
    const std::size_t frameStride = kHevagFrameBytes * channels;
    const std::size_t outStride = sizeof(std::int16_t) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
        std::size_t f = 0;
        while (f < perChannel) {
            const std::uint8_t* frame = frames + f * frameStride + c * kHevagFrameBytes;
            std::uint8_t* at = out + (f * kHevagFrameSamples * channels + c) * sizeof(std::int16_t);
            if (hevagIsSilent(frame)) {
                for (std::size_t k = 0; k < kHevagFrameSamples; ++k) store(at + k * outStride, 0);
                ++f;
                continue;
            }
            // A run ends at the next silent frame: two sounding frames, a silent one and one more
            // sounding give jobs of 2 and 1 frames.
            std::size_t run = 1;
            while (f + run < perChannel && !hevagIsSilent(frame + run * frameStride)) ++run;
            jobs.push_back({frame, frameStride, run, at, outStride});
            f += run;
        }
    }
}

void runHevagJobsPortable(const std::vector<HevagJob>& jobs) {
    Lane lanes[kLanes];
    std::size_t next = 0;
    std::size_t active = 0;
    // A lane without work decodes a silent dummy frame into a scratch sink.
    static constexpr std::uint8_t kIdleFrame[kHevagFrameBytes] = {};
    std::uint8_t sink[kHevagFrameSamples * sizeof(std::int16_t)];
    auto refill = [&](Lane& lane) {
        if (next < jobs.size()) {
            // A fresh Lane clears the last run's history, as the silent frame or stream start
            // before this run requires.
            lane = Lane{};
            lane.job = jobs[next++];
            lane.active = true;
            ++active;
        } else {
            lane = Lane{};
            // The stride of 0 and the skip of idle lanes below keep this job on the same frame for
            // good; its count is never used up.
            lane.job = {kIdleFrame, 0, ~std::size_t{0}, sink, sizeof(std::int16_t)};
            lane.active = false;
        }
        loadFrame(lane);
    };
    // With fewer than four jobs the rest of the lanes start idle; with none, `active` stays 0 and
    // nothing is decoded.
    for (Lane& lane : lanes) refill(lane);

    while (active > 0) {
        for (std::size_t k = 0; k < kHevagFrameSamples; ++k) {
            for (Lane& lane : lanes) {
                store(lane.job.out + k * lane.job.outStride, step(lane, k));
            }
        }
        for (Lane& lane : lanes) {
            if (!lane.active) {
                lane.job.out = sink;
                continue;
            }
            lane.job.out += kHevagFrameSamples * lane.job.outStride;
            // A job must hold at least one frame, as a count of 0 would wrap here; addHevagJobs
            // starts each run at 1.
            if (--lane.job.frameCount == 0) {
                --active;
                refill(lane);
            } else {
                // Only the frame data is reloaded; the history stays, since the run goes on.
                lane.job.frames += lane.job.frameStride;
                loadFrame(lane);
            }
        }
    }
}

#if !KX_HEVAG_SSE2
void runHevagJobs(const std::vector<HevagJob>& jobs) { runHevagJobsPortable(jobs); }
void decodeHevagChannels(const std::uint8_t* frames, std::size_t perChannel, int channelCount, std::int16_t* out) {
    decodeHevagChannelsPortable(frames, perChannel, channelCount, out);
}
#endif

}  // namespace detail

std::size_t hevagSampleCount(std::size_t byteCount, int channelCount) {
    if (channelCount < 1) return 0;
    const auto channels = static_cast<std::size_t>(channelCount);
    // Counts the samples of all channels together and drops frames that do not fill every channel:
    // 5 stereo frames count as 5 / 2 * 2 = 4.
    return byteCount / kHevagFrameBytes / channels * channels * kHevagFrameSamples;
}

bool decodeHevag(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::vector<std::int16_t>& out,
                 Failure* failure) noexcept {
    // Every sample is written below: a list reused at the same size is not cleared first.
    try {
        out.resize(hevagSampleCount(byteCount, channelCount));
    } catch (const std::exception&) {  // bad_alloc, or length_error past what a vector can hold
        out.clear();
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
    // Also catches a channel count below 1, which gives no samples, before the division by it.
    if (out.empty()) return true;
    const std::size_t perChannel = byteCount / kHevagFrameBytes / static_cast<std::size_t>(channelCount);
    detail::decodeHevagChannels(frames, perChannel, channelCount, out.data());
    return true;
}

}  // namespace kxport::sound
