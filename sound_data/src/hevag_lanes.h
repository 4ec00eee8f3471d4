// Internal: the HEVAG decoding engines. Every channel of a stream is one long
// dependency chain (each sample's prediction needs the one before), so the
// engines run independent chains side by side:
// - a stream's own channels in lock-step, one vector lane each (decodeHevag);
// - many streams at once, as jobs spread across vector lanes (the sound bank):
//   a job is one channel's run of frames that starts from a zero history (at
//   the channel's start or right after a silent frame).
// The arithmetic per sample is exactly the format's in every engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// SSE2 is part of every x86-64 target; MSVC says so only through _M_X64.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KX_HEVAG_SSE2 1
#else
#define KX_HEVAG_SSE2 0
#endif

namespace kxport::sound::detail {

// Decodes `perChannel` frames of each of `channelCount` interleaved channels
// into `out` (channelCount * perChannel * 28 samples, interleaved): with SSE2,
// the channels go two at a time in lock-step (a lone channel alone).
void decodeHevagChannels(const std::uint8_t* frames, std::size_t perChannel, int channelCount, std::int16_t* out);

// The portable engine: one channel after the other, one sample at a time.
void decodeHevagChannelsPortable(const std::uint8_t* frames, std::size_t perChannel, int channelCount,
                                 std::int16_t* out);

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

// Decodes every job: with SSE2 sixteen lanes at a time in vector registers,
// elsewhere four scalar lanes. Both give the same samples.
void runHevagJobs(const std::vector<HevagJob>& jobs);

// The portable scalar engine, which runHevagJobs uses where SSE2 is missing.
void runHevagJobsPortable(const std::vector<HevagJob>& jobs);

}  // namespace kxport::sound::detail
