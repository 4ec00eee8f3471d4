// Internal: the fields of the 4-byte ATRAC9 configuration word (big-endian):
// sync byte 0xFE, sample-rate index (4 bits), channel configuration (3), a
// check bit that must be 0, frame size in bytes minus 1 (11), superframe
// index (2; 1 << index frames per superframe), 3 unused bits.
#pragma once

#include <array>
#include <cstdint>

namespace kxport::atrac9::detail {

struct Config {
    int sampleRateIndex = 0;
    int channelConfigIndex = 0;
    int channels = 0;
    int sampleRate = 0;
    int frameBytes = 0;
    int superframeIndex = 0;
    int framesInSuperframe = 0;
    int frameSamplesPower = 0;
    std::array<std::uint8_t, 4> data{};
};

inline constexpr std::array<int, 16> kSampleRates{11025, 12000, 16000, 22050, 24000,  32000,  44100,  48000,
                                                  44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
inline constexpr std::array<int, 16> kFrameSamplesPower{6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
// Channels of configurations 0 to 5: mono, dual mono, stereo, 5.1, 7.1, quad; 6 and 7 are reserved.
inline constexpr std::array<int, 6> kChannelsOfConfig{1, 2, 2, 6, 8, 4};

// Returns 0 and fills `config`, or an ATRAC9_ERR_* code. Odd superframe
// indexes are reserved.
int parseConfig(const std::uint8_t* bytes, Config& config);

}  // namespace kxport::atrac9::detail
