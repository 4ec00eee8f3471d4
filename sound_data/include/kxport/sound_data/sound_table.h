// The PC sound table "sndeff.bin": its reader and its writer. Its clips are
// CAF clips (caf_clip.h) or raw 16-bit samples.
//
// Table layout (little-endian u32): entry i is (offset, length) at 8*i; the
// first offset T is also the table's byte length, so it holds T/8 entries
// (1 to kSoundTableMaxEntries). Parsers and writers take bytes and a length,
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

// Bytes of one entry (offset, length), and the table's limits: a sound number
// has 12 bits, and offsets and lengths are 32-bit, so the whole file stays
// within kSoundTableMaxFileBytes.
inline constexpr std::uint32_t kSoundTableEntryBytes = 8;
inline constexpr std::uint32_t kSoundTableMaxEntries = 4096;
inline constexpr std::uint64_t kSoundTableMaxFileBytes = 0xFFFFFFFFu;

// Messages of a table whose length word T breaks its rules (the load fails).
inline constexpr const char* kTableTooShort = "shorter than 8 bytes";
inline constexpr const char* kTableBadLength = "table length not a positive multiple of 8";
inline constexpr const char* kTablePastEnd = "table runs past the end of the file";
inline constexpr const char* kTableTooManyEntries = "more than 4096 table entries";

// Why an entry became a default clip (EntryNote::reason), tested in this
// order; a CAF clip read only in part, or not at all, is noted with the
// kCaf* message of its reader (caf_clip.h).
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

// True when entry `index` of the table image `bytes` is read as a CAF clip
// (its bytes pass the entry rules and begin with "caff"), false when it is a
// raw clip, a default clip or no entry at all. Never throws. Any thread.
bool soundTableEntryIsCaf(const std::uint8_t* bytes, std::size_t length, std::uint32_t index);

// Messages of the writers (badData). The first is followed by ", not <count>".
inline constexpr const char* kTableWriteEntryCount = "a sound table holds 1 to 4096 sounds";
inline constexpr const char* kTableWritePast4GiB = "the table would pass 4 GiB, beyond its 32-bit offsets";

// An entry of a table to be written that names no clip (writeSoundTableHeader).
inline constexpr std::size_t kSoundTableNoClip = static_cast<std::size_t>(-1);

// How a writer stores an entry that names no clip. Either way its length is 0,
// which the reader takes for an empty entry (a default clip); entry 0 always
// carries the table's length as its offset, since the first offset is the
// table's length.
enum class EmptyEntry : std::uint8_t {
    atTableEnd,  // offset: the table's length, where the first clip starts
    zero,        // offset 0 (entries left as zero bytes)
};

// Replaces `header` with the table of a "sndeff.bin" whose clips, of
// `clipSizes` bytes, follow the table in that order. Entry i names clip
// entries[i], or no clip when it is kSoundTableNoClip (stored as `empty`
// says); several entries may name the same clip, whose bytes are stored once.
// Every entries[i] other than kSoundTableNoClip must be below
// clipSizes.size(). Returns false, leaving `header` empty, with badData when
// there are no entries or more than kSoundTableMaxEntries
// (kTableWriteEntryCount, then ", not <count>") or when the file would pass
// kSoundTableMaxFileBytes (kTableWritePast4GiB), or outOfMemory
// (kLoadOutOfMemory). Never throws. Any thread; the caller owns every argument.
bool writeSoundTableHeader(const std::vector<std::uint64_t>& clipSizes, const std::vector<std::size_t>& entries,
                           std::vector<std::uint8_t>& header, EmptyEntry empty = EmptyEntry::atTableEnd,
                           Failure* failure = nullptr);

// Replaces `image` with a whole "sndeff.bin": writeSoundTableHeader's table for
// `clips` (each a clip's whole bytes, e.g. from writeCafClip) and `entries`,
// then the clips in order. Fails as writeSoundTableHeader does, leaving
// `image` empty. Never throws. Any thread; the caller owns every argument.
bool writeSoundTable(const std::vector<std::vector<std::uint8_t>>& clips, const std::vector<std::size_t>& entries,
                     std::vector<std::uint8_t>& image, EmptyEntry empty = EmptyEntry::atTableEnd,
                     Failure* failure = nullptr);

}  // namespace kxport::sound
