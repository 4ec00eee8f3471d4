// The PC sound table "sndeff.bin" and its CAF and raw 16-bit clips.
//
// Table layout (little-endian u32): entry i is (offset, length) at 8*i; the
// first offset T is also the table's byte length, so it holds T/8 entries
// (1 to 4096). CAF headers are big-endian. Parsers take bytes and a length,
// never throw, and report failure by false and a Failure (failure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/failure.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound {

// Messages of readCafClip.
inline constexpr const char* kCafNotCaf = "not a CAF file";
inline constexpr const char* kCafChunkPastEnd = "chunk past the end";
inline constexpr const char* kCafNotLinearPcm = "not linear PCM";
inline constexpr const char* kCafMissingChunk = "missing desc or data chunk";

// Messages of a table whose length word T breaks its rules (the load fails).
inline constexpr const char* kTableTooShort = "shorter than 8 bytes";
inline constexpr const char* kTableBadLength = "table length not a positive multiple of 8";
inline constexpr const char* kTablePastEnd = "table runs past the end of the file";
inline constexpr const char* kTableTooManyEntries = "more than 4096 table entries";

// Why an entry became a default clip (EntryNote::reason), tested in this
// order; a CAF clip read only in part, or not at all, is noted with the
// kCaf* message of its reader.
inline constexpr const char* kTableEntryEmpty = "empty entry";                 // length 0
inline constexpr const char* kTableEntryInsideTable = "offset inside the table";
inline constexpr const char* kTableEntryTooShort = "shorter than 2 bytes";
inline constexpr const char* kTableEntryPastEnd = "past the end of the file";

// Reads `folder` + "sndeff.bin" (folder ends with its separator) through
// loadAssetFile and appends one clip per table entry to `effects`; entries that
// are unusable become default clips and keep their numbers. Every clip's
// samples are a view into one shared copy of the file, so entries that name the
// same bytes hold them once and the clips together never keep more than the
// file. Returns false, appending nothing, with `failure` "<path>: <reason>":
// unreadable (loadAssetFile's reasons) or badData (a kTable* length rule),
// both silent; overBudget (kLoadOverBudget, the file is larger than the load
// budget) or outOfMemory (kLoadOutOfMemory), which also log the SDL audio
// warning "<path>: <reason>". Never throws. Any thread, one load at a time per
// `effects`.
bool loadSoundTable(const std::string& folder, std::vector<SoundEffect>& effects, Failure* failure = nullptr);

// Parses the table image `bytes` (whole file) the way loadSoundTable does,
// after taking one copy of it; logs nothing. Returns false, appending nothing,
// on the same failures (the message without a path). When `notes` is not null
// it is replaced by one EntryNote per entry that became a default clip or was
// read only in part, in entry order. Never throws. Any thread.
bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                     Failure* failure = nullptr, std::vector<EntryNote>* notes = nullptr);

// True when the bytes begin as a CAF file does ("caff"; at least 8 bytes). Any thread.
bool isCafClip(const std::uint8_t* bytes, std::size_t length);

// True when entry `index` of the table image `bytes` is read as a CAF clip
// (its bytes pass the entry rules and begin with "caff"), false when it is a
// raw clip, a default clip or no entry at all. Never throws. Any thread.
bool soundTableEntryIsCaf(const std::uint8_t* bytes, std::size_t length, std::uint32_t index);

// Reads a linear-PCM CAF clip of `length` bytes into `clip`, which the caller
// has set to the default clip. Returns true when a "desc" and a "data" chunk
// were read; on failure leaves in `clip` what was read before and reports
// badData with one of the kCaf* messages, or outOfMemory (kLoadOutOfMemory:
// the samples are a copy of the "data" chunk's bytes). A sample rate that is
// not a finite value within the 32-bit range once rounded is stored as 0.
// Never throws. Any thread.
bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, Failure* failure = nullptr);

}  // namespace kxport::sound
