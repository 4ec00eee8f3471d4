// CAF clips (Core Audio Format) of linear PCM: the sound table's clips and the
// voice containers' CAF voices. Headers are big-endian: "caff", version 1,
// flags 0, then chunks (tag, 64-bit body size, body). A "desc" chunk of at
// least 32 bytes gives the format (rate as a double, "lpcm", flags: bit 0
// float, bit 1 little-endian; bytes per packet, frames per packet, channels,
// bits per channel); a "data" chunk holds a 4-byte edit count, then the
// samples. Parsers and writers take bytes and a length, never throw, and
// report failure by false and a Failure (failure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxport/sound_data/failure.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound {

// Messages of readCafClip.
inline constexpr const char* kCafNotCaf = "not a CAF file";
inline constexpr const char* kCafChunkPastEnd = "chunk past the end";
inline constexpr const char* kCafNotLinearPcm = "not linear PCM";
inline constexpr const char* kCafMissingChunk = "missing desc or data chunk";

// True when the bytes begin as a CAF file does ("caff"; at least 8 bytes). Any thread.
bool isCafClip(const std::uint8_t* bytes, std::size_t length);

// Reads a linear-PCM CAF clip of `length` bytes into `clip`, which the caller
// has set to the default clip. Returns true when a "desc" and a "data" chunk
// were read; on failure leaves in `clip` what was read before and reports
// badData with one of the kCaf* messages, or outOfMemory (kLoadOutOfMemory:
// the samples are a copy of the "data" chunk's bytes). A sample rate that is
// not a finite value within the 32-bit range once rounded is stored as 0.
// Never throws. Any thread.
bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, Failure* failure = nullptr);

// The sample format a CAF writer records in the "desc" chunk. The samples
// themselves are passed as stored (interleaved frames, in `bits` and the byte
// order `bigEndian` says).
struct CafFormat {
    double sampleRate = 22050.0;  // Hz
    std::uint32_t channels = 1;
    std::uint32_t bits = 16;  // per sample of one channel
    bool isFloat = false;
    bool bigEndian = false;
};

// Bytes of what writeCafHeader writes: the file header, a 32-byte "desc"
// chunk and the "data" chunk's header with its edit count.
inline constexpr std::size_t kCafHeaderBytes = 68;

// Replaces `header` with the first kCafHeaderBytes bytes of a linear-PCM CAF
// clip of `format` whose "data" chunk holds `sampleBytes` sample bytes (edit
// count 0): the image up to the samples, for a writer that hands the samples
// over on its own. readCafClip reads that header followed by the samples as
// the clip of `format`. Returns false with outOfMemory (kLoadOutOfMemory),
// leaving `header` empty, when it cannot grow. Never throws. Any thread; the
// caller owns `header`.
bool writeCafHeader(const CafFormat& format, std::uint64_t sampleBytes, std::vector<std::uint8_t>& header,
                    Failure* failure = nullptr);

// Replaces `clip` with a whole linear-PCM CAF clip of `format`: writeCafHeader's
// bytes, then the `count` bytes at `samples` (copied; `samples` may be null
// when `count` is 0). Returns false with outOfMemory (kLoadOutOfMemory),
// leaving `clip` empty. Never throws. Any thread; the caller owns both.
bool writeCafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count,
                  std::vector<std::uint8_t>& clip, Failure* failure = nullptr);

}  // namespace kxport::sound
