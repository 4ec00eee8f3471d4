// Internal: the byte images the tool writes (CAF clips, PC sound tables) and
// outputs that appear only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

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
Bytes cafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count);

// Entries of a sound table to be written: entry i names clip entries[i], or
// is an empty entry when entries[i] is kNoClip. Several entries may name the
// same clip; its bytes are stored once.
inline constexpr std::size_t kNoClip = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMaxTableEntries = 4096;
inline constexpr std::uint64_t kMaxTableBytes = 0xFFFFFFFFu;

// A "sndeff.bin" image. An empty entry has length 0 (a default clip to the
// table reader) and the table's length as offset, since the first offset is
// also the table's length. Fails (bad data) beyond 4096 entries or when the
// image would not fit 32-bit offsets.
Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image);

// An output written under a temporary name in its own folder
// ("<path>.tmp-XXXXXX") and given its name by commit() once whole. Without
// `force`, an existing file is never replaced (checked again at commit, so a
// file that appears meanwhile is kept). The temporary goes if not committed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Status open(const std::string& path, bool force);
    int fd() const { return fd_; }
    Status write(const std::uint8_t* data, std::size_t size);
    Status commit();

private:
    void discard();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool force_ = false;
};

// Writes `bytes` to `path` through an OutputFile.
Status writeOutput(const std::string& path, const Bytes& bytes, bool force);

// Fails with kExitOutputExists when `path` exists and `force` is not set.
Status checkOutput(const std::string& path, bool force);

}  // namespace kxport::kxsound
