// The Vita's sound bank: an SBlk block of version 9 whose waves are HEVAG
// ADPCM streams, decoded to 16-bit PCM while loading. Little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/failure.h"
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

// Why a sound stayed a default clip, or decoded to no samples (EntryNote::reason).
inline constexpr const char* kBankEntryNoElements = "no elements";
inline constexpr const char* kBankEntryNoWaveElement = "no wave element";
inline constexpr const char* kBankEntryElementPastEnd = "element past the end";
inline constexpr const char* kBankEntryWaveHeaderPastEnd = "wave header past the end";
inline constexpr const char* kBankEntryStreamTooShort = "stream shorter than 32 bytes";
inline constexpr const char* kBankEntryStreamPastEnd = "stream past the end";
inline constexpr const char* kBankEntryChannelMode = "channel mode not played (only 0 mono and 3 stereo are)";
inline constexpr const char* kBankEntryNoFrames = "stream holds no frames";  // a HEVAG clip with no samples

// True when the image holds an SBlk block where its header says (whatever its
// version). Reads only inside [bytes, bytes + length). Any thread.
bool isSblkBank(const std::uint8_t* bytes, std::size_t length);

// Parses the bank image into exactly N clips (sound i = entry i); sounds
// without a playable wave stay default clips. Each distinct wave is decoded
// once and the sounds that play it share its samples. On failure returns
// false with `failure` (no path in the message): badData with a kBank*
// message, where the failures found before the sound count is read (the
// kBank* messages other than kBankTablePastEnd) leave `effects` untouched and
// kBankTablePastEnd leaves N clips of which those before the failing entry
// are decoded; overBudget (kLoadOverBudget: the distinct waves would produce
// more bytes than the load budget, checked before any is decoded) leaves N
// default clips; outOfMemory (kLoadOutOfMemory) leaves `effects` empty. When
// `notes` is not null it is replaced, once the sound count is read, by one
// EntryNote (a kBankEntry* message) per sound that stayed a default clip or
// holds no samples, in sound order. Never throws. Any thread.
bool readSblkBank(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                  Failure* failure = nullptr, std::vector<EntryNote>* notes = nullptr);

// Reads the bank at `path` through loadAssetFile and parses it. On failure
// logs the SDL audio warning "<path>: <message>" ("unreadable" when the file
// could not be read, also when an installed AssetReader threw) and returns
// false with `failure` "<path>: <reason>" (loadAssetFile's or readSblkBank's);
// on success grows `effects` with default clips to at least 256 and logs
// "sound effects: the Vita's (<path>)". Never throws. Any thread.
bool loadVitaBank(const std::string& path, std::vector<SoundEffect>& effects, Failure* failure = nullptr);

}  // namespace kxport::sound
