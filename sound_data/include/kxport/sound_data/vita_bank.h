// The Vita's sound bank: an SBlk block of version 9 whose waves are HEVAG
// ADPCM streams, decoded to 16-bit PCM while loading. Little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound {

// Messages of readSblkBank.
inline constexpr const char* kBankTooShort = "too short";
inline constexpr const char* kBankNoSblk = "no SBlk block";
inline constexpr const char* kBankBadVersion = "SBlk version not 9";
inline constexpr const char* kBankTablePastEnd = "sound table past the end";

// Rates a wave's computed rate snaps to, tried in this order.
inline constexpr std::array<std::int32_t, 9> standardRates{48000, 44100, 32000, 24000, 22050,
                                                           16000, 12000, 11025, 8000};

// Sample rate of a wave from its note and fine tuning (1/128 semitone): note 196
// plays at 48000 Hz; the exact rate snaps to a standard rate within 1 %.
std::int32_t pitchToSampleRate(std::uint8_t note, std::uint8_t fine);

// Parses the bank image into exactly N clips (sound i = entry i); sounds
// without a playable wave stay default clips. Each distinct wave is decoded
// once and the sounds that play it share its samples; the samples of all the
// waves live in one block, freed with the last clip that views it. On failure
// stores one message in `error`: failures found before the sound count is read
// (the kBank* messages other than kBankTablePastEnd) leave `effects` untouched;
// kBankTablePastEnd leaves N clips of which those before the failing entry are
// decoded; kLoadOverBudget (the distinct waves would produce more bytes than
// the load budget, checked before any is decoded) leaves N default clips;
// kLoadOutOfMemory leaves `effects` empty. Never throws.
bool readSblkBank(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                  std::string& error);

// Reads the bank at `path` through loadAssetFile and parses it. On failure logs
// the SDL audio warning "<path>: <message>" ("unreadable" when the file could
// not be read, also when an installed AssetReader threw) and returns false; on
// success grows `effects` with default clips to at least 256 and logs
// "sound effects: the Vita's (<path>)". Never throws.
bool loadVitaBank(const std::string& path, std::vector<SoundEffect>& effects);

}  // namespace kxport::sound
