// A minimal linear-PCM CAF image: desc (16-bit little-endian by default) + data.
#pragma once

#include "byte_writer.h"

namespace kxtest {

inline Bytes cafImage(const Bytes& samples, double rate = 22050.0, std::uint32_t flags = 2, std::uint32_t channels = 1,
                      std::uint32_t bits = 16) {
    ByteWriter w;
    w.tag("caff").be(1, 2).be(0, 2);
    w.tag("desc").be(32, 8).f64be(rate).tag("lpcm").be(flags, 4).be(bits / 8 * channels, 4).be(1, 4).be(channels, 4).be(bits, 4);
    w.tag("data").be(4 + samples.size(), 8).be(0, 4).raw(samples);
    return w.bytes;
}

// A sound table image: `entries` (offset, length) pairs followed by `payload`.
// Offsets are written as given.
inline Bytes tableImage(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries, const Bytes& payload) {
    ByteWriter w;
    for (const auto& [offset, length] : entries) w.le(offset, 4).le(length, 4);
    return w.raw(payload).bytes;
}

}  // namespace kxtest
