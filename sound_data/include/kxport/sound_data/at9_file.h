// AT9 files: an ATRAC9 stream in a RIFF WAVE file. Little-endian, except the
// 4 configuration bytes, which are kept as the bitstream has them (0xFE
// first).
//
// Layout read: "RIFF", the size of what follows, "WAVE", then chunks (8-byte
// header: tag, body size; a body of odd size is followed by one pad byte):
// - "fmt " of at least 52 bytes: format tag 0xFFFE (extensible), channels,
//   sample rate, average bytes per second, block align (the superframe size in
//   bytes), bits per sample, extension size (at least 34), samples per block
//   (per superframe, per channel), channel mask, subformat GUID
//   47E142D2-36BA-4D8D-88FC-61654F8C836C, version (1, or 2 with band
//   extension), the 4 configuration bytes, 4 reserved bytes;
// - "fact" of at least 12 bytes: the sample count per channel (without the
//   encoder delay) at +0, the encoder delay at +8 (+4 is not read);
// - optionally "smpl": its loop count at +0x1C, the first loop's start at
//   +0x2C and end at +0x30 (both in samples per channel, counting the delay);
// - "data": superframes of block align bytes back to back.
// "fmt " comes before the others and "data" after "fact" and "smpl"; none
// appears twice; chunks of other tags may stand anywhere and are skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kxport/sound_data/failure.h"

namespace kxport::sound {

// Messages of readAt9File (Failure::message, kind badData).
inline constexpr const char* kAt9NotRiffWave = "not a RIFF WAVE file";
inline constexpr const char* kAt9ChunkPastEnd = "chunk past the end";
inline constexpr const char* kAt9ChunkOrder = "unknown chunk order";
inline constexpr const char* kAt9MissingChunk = "missing fmt, fact or data chunk";
inline constexpr const char* kAt9NotAtrac9 = "not ATRAC9";
inline constexpr const char* kAt9BadConfiguration = "bad ATRAC9 configuration";
inline constexpr const char* kAt9ConfigurationMismatch = "configuration does not match the format";
inline constexpr const char* kAt9ZeroSuperframe = "zero-size superframe";
inline constexpr const char* kAt9PartialSuperframe = "data not a whole number of superframes";
inline constexpr const char* kAt9ShortChunk = "fact or smpl chunk too short";
inline constexpr const char* kAt9CountPastData = "sample count past the data";
inline constexpr const char* kAt9LoopPastData = "loop outside the data";

// What an AT9 file says about its stream. Sample counts are per channel.
struct At9Stream {
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;  // Hz
    std::uint32_t version = 0;
    std::array<std::uint8_t, 4> configuration{};  // for Atrac9InitDecoder
    std::uint32_t superframeBytes = 0;
    std::uint32_t samplesPerSuperframe = 0;
    std::uint32_t sampleCount = 0;   // samples to play, after the delay
    std::uint32_t encoderDelay = 0;  // samples to drop at the start
    bool hasLoop = false;
    std::uint32_t loopStart = 0;  // first sample of the loop, counting the delay
    std::uint32_t loopEnd = 0;    // last sample of the loop (inclusive), counting the delay
    std::size_t dataOffset = 0;   // the superframes: bytes [dataOffset, dataOffset + dataBytes) of the file
    std::size_t dataBytes = 0;    // a whole number of superframes, maybe 0

    std::size_t superframeCount() const { return superframeBytes == 0 ? 0 : dataBytes / superframeBytes; }
};

// Reads the AT9 file of `length` bytes at `bytes` into `stream`. Checks that
// the configuration is valid and agrees with the fmt fields (channels, rate,
// block align, samples per block), that "data" is a whole number of
// superframes (so a zero block align is refused), and that the sample count
// after the delay, and the loop, lie within the data. On failure returns
// false, leaves `stream` as it was and records badData with one of the kAt9*
// messages in `failure` (failure.h). Reads only inside [bytes, bytes +
// length), allocates nothing of its own, never throws. Any thread.
bool readAt9File(const std::uint8_t* bytes, std::size_t length, At9Stream& stream, Failure* failure = nullptr);

// What readAt9Head made of the start of a file.
enum class At9Head : std::uint8_t {
    read,      // the head passed its checks; `stream` is filled
    bad,       // the head breaks a rule; `failure` says which (kAt9* messages, badData)
    needMore,  // the head runs past the bytes given (the data chunk's header is not among them)
};

// Reads an AT9 file of `length` bytes from its first `available` bytes, so that
// a file can be judged before the rest of it is fetched: every chunk up to the
// data chunk's header must lie within them (a typical head takes under 200
// bytes). Makes readAt9File's checks, except that chunks after the data chunk
// are not seen (a repeated tag there goes unnoticed); with `available` at
// least `length` it is readAt9File. Reads only inside [bytes, bytes +
// min(available, length)), allocates nothing, never throws. Any thread.
At9Head readAt9Head(const std::uint8_t* bytes, std::size_t available, std::size_t length, At9Stream& stream,
                    Failure* failure = nullptr);

}  // namespace kxport::sound
