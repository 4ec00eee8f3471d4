// The index table at the head of a voice bank ("voiceevnt.bin", "voicebtl.bin").
//
// Layout (little-endian): N entries of 8 bytes, a 32-bit offset (from the
// bank's start) and a 32-bit size. There is no count: the first word T is both
// the first entry's offset and the table's byte length, so N = T / 8. T must be
// at least 8, a multiple of 8, and less than the bank's size; it has no upper
// limit. Only the table is read, never the clips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kxport/sound_data/failure.h"

namespace kxport::sound {

// One voice clip of a bank: offset from the bank's start and size in bytes
// (0 when the clip would run past the bank's end). 8 bytes, as in the file.
struct VoiceEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};
using VoiceBank = std::vector<VoiceEntry>;

// Messages of readVoiceIndex (after "<path>: ").
inline constexpr const char* kVoiceCannotOpen = "cannot be opened";
inline constexpr const char* kVoiceNoHead = "no 8-byte index head at the bank's offset";
inline constexpr const char* kVoiceBadLength = "index length not a positive multiple of 8";
inline constexpr const char* kVoiceNoRoom = "index length leaves no room for clips";
inline constexpr const char* kVoiceCutShort = "index table cut short";
// Why an entry's size is 0 (EntryNote::reason).
inline constexpr const char* kVoiceEntryPastEnd = "runs past the end of the bank";

// How far readVoiceIndex got.
struct VoiceIndexRead {
    // The table word passed its checks: the bank's place (path, offset) is
    // worth keeping, also when the table itself came up short.
    bool placed = false;
};

// Reads the index of the bank that starts `offset` bytes into the file at
// `path` and is `bankSize` bytes long (the file's size when empty; an unknown
// size, -1, fails the length rule) into `bank`, through SDL's file calls: two
// reads (8 bytes, then T bytes, in pieces so that what is allocated never runs
// ahead of what arrived), however large the file. Returns true when the whole
// table was read; `bank` then holds N entries in file order, each size set to
// 0 when offset + size (in 64 bits) exceeds the bank's size. On false `bank`
// is unchanged and `failure` says "<path>: <reason>": unreadable
// (kVoiceCannotOpen, kVoiceNoHead, kVoiceCutShort), badData (kVoiceBadLength,
// kVoiceNoRoom) or outOfMemory. `read`, when not null, tells how far it got.
// When `notes` is not null it is replaced by one EntryNote (kVoiceEntryPastEnd)
// per entry of size 0 set by the reader. Never throws; logs nothing. Any
// thread.
bool readVoiceIndex(const std::string& path, std::int64_t offset, std::optional<std::int64_t> bankSize,
                    VoiceBank& bank, Failure* failure = nullptr, VoiceIndexRead* read = nullptr,
                    std::vector<EntryNote>* notes = nullptr);

}  // namespace kxport::sound
