// Internal: the HEVAG decoding engine. A stream decodes as independent jobs:
// each job is one channel's run of frames that starts from a zero history (at
// the channel's start or right after a silent frame). Jobs are decoded several
// at a time in lock-step lanes, so that the long dependency chain of each
// channel's prediction overlaps with the others'; the arithmetic per sample is
// exactly the format's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxport::sound::detail {

struct HevagJob {
    const std::uint8_t* frames;  // first frame of the run
    std::size_t frameStride;     // bytes from one frame of the channel to its next
    std::size_t frameCount;
    std::uint8_t* out;           // first output sample, native-endian int16
    std::size_t outStride;       // bytes from one output sample of the channel to its next
};

// Appends the jobs of `byteCount` bytes of `channelCount`-channel frames whose
// output goes to `out` (native-endian int16, interleaved), and writes the zero
// samples of every silent frame directly.
void addHevagJobs(const std::uint8_t* frames, std::size_t byteCount, int channelCount, std::uint8_t* out,
                  std::vector<HevagJob>& jobs);

// Decodes every job: with SSE2 eight lanes at a time in vector registers,
// elsewhere four scalar lanes. Both give the same samples.
void runHevagJobs(const std::vector<HevagJob>& jobs);

// The portable scalar engine, which runHevagJobs uses where SSE2 is missing.
void runHevagJobsPortable(const std::vector<HevagJob>& jobs);

}  // namespace kxport::sound::detail
