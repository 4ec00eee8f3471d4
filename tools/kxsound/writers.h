// Internal: the byte images the tool writes (CAF clips, PC sound tables) and
// outputs that appear only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "output_file.h"

namespace kxport::kxsound {

using Bytes = std::vector<std::uint8_t>;

// Sample format of a CAF clip; samples are passed as stored.
struct CafFormat {
    double sampleRate = 22050.0;
    std::uint32_t channels = 1;
    std::uint32_t bits = 16;
    bool isFloat = false;
    bool bigEndian = false;
};

// A linear-PCM CAF image: "caff" header, a 32-byte "desc" chunk and a "data"
// chunk (edit count 0) holding `count` sample bytes. Big-endian headers.
// cafHeader is the image up to the samples (kCafHeaderBytes), for writers that
// hand the samples over on their own.
inline constexpr std::size_t kCafHeaderBytes = 68;
Bytes cafHeader(const CafFormat& format, std::uint64_t count);
Bytes cafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count);

// Entries of a sound table to be written: entry i names clip entries[i], or
// is an empty entry when entries[i] is kNoClip. Several entries may name the
// same clip; its bytes are stored once.
inline constexpr std::size_t kNoClip = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMaxTableEntries = 4096;
inline constexpr std::uint64_t kMaxTableBytes = 0xFFFFFFFFu;

// The table at the start of a "sndeff.bin" whose clips of `clipSizes` bytes
// follow it in order. An empty entry has length 0 (a default clip to the
// table reader) and the table's length as offset, since the first offset is
// also the table's length. Fails (bad data) beyond 4096 entries or when the
// file would not fit 32-bit offsets.
Status tableHeader(const std::vector<std::uint64_t>& clipSizes, const std::vector<std::size_t>& entries, Bytes& header);
// The whole "sndeff.bin" image: that table and the clips.
Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image);

// Fails with kExitOutputExists when `path` exists and `force` is not set, or
// when it is a folder.
Status checkOutput(const std::string& path, bool force);

}  // namespace kxport::kxsound
