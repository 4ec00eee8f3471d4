// The PC sound table "sndeff.bin" and its CAF and raw 16-bit clips.
//
// Table layout (little-endian u32): entry i is (offset, length) at 8*i; the
// first offset T is also the table's byte length, so it holds T/8 entries
// (1 to 4096). CAF headers are big-endian. Parsers take bytes and a length,
// never throw, and report failure by false plus one fixed message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound {

// Messages of readCafClip.
inline constexpr const char* kCafNotCaf = "not a CAF file";
inline constexpr const char* kCafChunkPastEnd = "chunk past the end";
inline constexpr const char* kCafNotLinearPcm = "not linear PCM";
inline constexpr const char* kCafMissingChunk = "missing desc or data chunk";

// Reads `folder` + "sndeff.bin" (folder ends with its separator) through
// loadAssetFile and appends one clip per table entry to `effects`; entries that
// are unusable become default clips and keep their numbers. Every clip's
// samples are a view into one shared copy of the file, so entries that name the
// same bytes hold them once and the clips together never keep more than the
// file. Returns false, appending nothing, when the file cannot be read or its
// table length breaks a rule (silently), or when the file is larger than the
// load budget or memory runs out (then it logs the SDL audio warning
// "<path>: <kLoadOverBudget or kLoadOutOfMemory>"). Never throws.
bool loadSoundTable(const std::string& folder, std::vector<SoundEffect>& effects);

// Parses the table image `bytes` (whole file) the way loadSoundTable does,
// after taking one copy of it; logs nothing. Returns false, appending nothing,
// on the same failures. Never throws.
bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects);

// Reads a linear-PCM CAF clip of `length` bytes into `clip`, which the caller
// has set to the default clip. Returns true when a "desc" and a "data" chunk
// were read; on failure stores one of the kCaf* messages in `error` (when not
// null) and leaves in `clip` what was read before. A sample rate that is not a
// finite value within the 32-bit range once rounded is stored as 0. The
// samples are a copy of the "data" chunk's bytes; when memory runs out it
// fails with kLoadOutOfMemory. Never throws.
bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, std::string* error);

}  // namespace kxport::sound
