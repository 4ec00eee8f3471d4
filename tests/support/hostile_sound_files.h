// Small sound files whose entries all name the same bytes: a loader that gives
// every entry its own copy turns them into hundreds of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "byte_writer.h"
#include "caf_image.h"
#include "sblk_writer.h"

namespace kxtest {

// Random mono HEVAG frames with no silent frame.
inline Bytes noisyFrames(std::size_t count, unsigned salt) {
    std::mt19937 rng(salt);
    Bytes out(count * 16);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(rng());
    for (std::size_t f = 0; f < count; ++f) out[f * 16 + 1] &= 0xF0;
    return out;
}

// A bank of `sounds` entries that all use element 0 and so the one wave, whose
// stream fills the image up to exactly `fileBytes` (layout of SblkWriter: 160
// bytes of headers, element and wave header besides 12 per entry).
inline Bytes bankOfOneWave(std::size_t fileBytes, std::uint16_t sounds) {
    const std::size_t fixed = 32 + 64 + 12 * std::size_t{sounds} + 8 + 24 + 32;
    SblkWriter bank;
    bank.addSound({196, 0, 0, noisyFrames((fileBytes - fixed) / 16, 7)});
    for (std::size_t i = 1; i < sounds; ++i) {
        SoundSpec same;
        same.firstElementOverride = 0;
        same.elementCountOverride = 1;
        bank.sounds.push_back(same);
    }
    Bytes image = bank.build();
    image.resize(fileBytes, 0);
    return image;
}

// A sound table of 4096 entries that all name the one raw clip of
// `clipBytes` bytes right after the table.
inline Bytes tableOfOneClip(std::uint32_t clipBytes) {
    constexpr std::uint32_t kTable = 4096 * 8;
    ByteWriter w;
    for (int i = 0; i < 4096; ++i) w.le(kTable, 4).le(clipBytes, 4);
    std::mt19937 rng(11);
    for (std::uint32_t i = 0; i < clipBytes; ++i) w.bytes.push_back(static_cast<std::uint8_t>(rng()));
    return w.bytes;
}

}  // namespace kxtest
