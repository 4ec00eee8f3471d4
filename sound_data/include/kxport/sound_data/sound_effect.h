// One sound-effect clip in memory, in the format its audio stream is created with.
#pragma once

#include <cstdint>
#include <vector>

namespace kxport::sound {

// The default clip (22050 Hz, mono, 16-bit little-endian integers, no samples)
// keeps a sound number occupied and plays nothing. Copies are deep; the clip
// owns its sample bytes.
struct SoundEffect {
    std::int32_t sampleRate = 22050;  // frames per second
    std::int32_t channelCount = 1;    // channels interleaved in one frame
    std::int32_t bitsPerSample = 16;
    bool isFloat = false;
    bool bigEndian = false;  // byte order of samples wider than one byte
    std::vector<std::uint8_t> samples;  // interleaved frames
};

}  // namespace kxport::sound
