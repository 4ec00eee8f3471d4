// The 4-byte ATRAC9 configuration word, the one description of a stream that
// both an AT9 file (its fmt chunk) and the decoder (Atrac9InitDecoder) take.
// Big-endian, from the most significant bit: sync byte 0xFE, sample-rate index
// (4 bits), channel configuration (3), a check bit that must be 0, frame size
// in bytes minus 1 (11), superframe index (2; 1 << index frames per
// superframe), 3 unused bits. Channel configurations 6 and 7 and odd
// superframe indexes are reserved.
//
// Header only, standard library only: kxport::sound_data's AT9 reader and
// kxport::atrac9's decoder both read the word through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kxport::atrac9 {

// Sample rate in Hz of each sample-rate index (the codec's table).
inline constexpr std::array<int, 16> kSampleRates{11025, 12000, 16000, 22050, 24000,  32000,  44100,  48000,
                                                  44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
// log2 of the samples per frame (per channel) of each sample-rate index.
inline constexpr std::array<int, 16> kFrameSamplesPower{6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
// Channels of configurations 0 to 5: mono, dual mono, stereo, 5.1, 7.1, quad.
inline constexpr std::array<int, 6> kChannelsOfConfig{1, 2, 2, 6, 8, 4};
// The most samples one superframe decodes to, all channels together: 4
// frames (superframe index 2) of 256 samples (power 8), 8 channels (7.1).
inline constexpr std::size_t kMaxSuperframeSamples = 4 * 256 * 8;

// What a valid configuration word says. Sample counts are per channel.
struct Configuration {
    int sampleRateIndex = 0;
    int channelConfigIndex = 0;
    int channels = 0;
    int sampleRate = 0;  // Hz
    int frameBytes = 0;  // the average size of a frame; frames vary in size within a superframe
    int superframeIndex = 0;
    int framesInSuperframe = 0;
    int frameSamplesPower = 0;       // log2 of the samples per frame
    std::array<std::uint8_t, 4> data{};  // the word's bytes as given

    int superframeBytes() const { return frameBytes * framesInSuperframe; }
    int frameSamples() const { return 1 << frameSamplesPower; }
    int superframeSamples() const { return framesInSuperframe << frameSamplesPower; }
};

// Why a configuration word was refused.
enum class ConfigurationError : std::uint8_t {
    none,
    badSync,   // the first byte is not 0xFE
    reserved,  // the check bit is set, or a reserved channel configuration or superframe index
};

// Reads the configuration word at `bytes` (exactly 4 bytes are read; the
// caller owns them) into `configuration`. Returns ConfigurationError::none, or
// why the word is refused, leaving `configuration` as it was. Allocates
// nothing, never throws. Any thread.
inline ConfigurationError parseConfiguration(const std::uint8_t* bytes, Configuration& configuration) noexcept {
    const std::uint32_t word = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if ((word >> 24) != 0xFE) return ConfigurationError::badSync;
    Configuration c;
    c.sampleRateIndex = static_cast<int>((word >> 20) & 0xF);
    c.channelConfigIndex = static_cast<int>((word >> 17) & 0x7);
    const bool checkBit = ((word >> 16) & 1) != 0;
    c.frameBytes = static_cast<int>((word >> 5) & 0x7FF) + 1;
    c.superframeIndex = static_cast<int>((word >> 3) & 0x3);
    if (checkBit || c.channelConfigIndex >= static_cast<int>(kChannelsOfConfig.size()) || (c.superframeIndex & 1) != 0) {
        return ConfigurationError::reserved;
    }
    c.channels = kChannelsOfConfig[static_cast<std::size_t>(c.channelConfigIndex)];
    c.sampleRate = kSampleRates[static_cast<std::size_t>(c.sampleRateIndex)];
    c.framesInSuperframe = 1 << c.superframeIndex;
    c.frameSamplesPower = kFrameSamplesPower[static_cast<std::size_t>(c.sampleRateIndex)];
    for (std::size_t i = 0; i < c.data.size(); ++i) c.data[i] = bytes[i];
    configuration = c;
    return ConfigurationError::none;
}

}  // namespace kxport::atrac9
