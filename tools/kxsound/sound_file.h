// Internal: one input file of the tool, recognised and read through the sound
// data library, with what each entry is and why an entry is a default clip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "kxport/sound_data/voice_index.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::kxsound {

enum class FileKind { Table, Bank, Voice, Caf };
enum class EntryKind { Caf, Raw, Hevag, Default, Voice, EmptyVoice };

const char* fileKindName(FileKind kind);
const char* entryKindName(EntryKind kind);     // words of the listing ("CAF", "default", ...)
const char* entryKindJsonName(EntryKind kind); // words of the JSON output ("caf", "default", ...)

struct EntryInfo {
    EntryKind kind = EntryKind::Default;
    std::string message;  // why the entry is a default clip (or read only in part)
};

// Inputs are read whole up to this size; no table or bank that the library
// reads comes near it (their offsets are 32-bit).
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 30;

struct SoundFile {
    std::string path;
    FileKind kind = FileKind::Table;
    std::uint64_t fileBytes = 0;
    std::vector<sound::SoundEffect> effects;  // Table, Bank, Caf: entry i = sound i
    sound::VoiceBank voices;                  // Voice: the container's index
    std::vector<EntryInfo> entries;           // one per sound or voice entry
};

// The tool's exit status for a failure of the sound libraries: unreadable
// input 3, bad data 4, anything else (memory, the load budget, audio) 1:
// running out of memory is no fault of the file.
int exitCodeFor(sound::FailureKind kind);

// The voice bank (0 story, 1 battle) a container at `path` is by its file
// name, whatever its case ("VOICEBTL.BIN" of a disc image too); -1 for none.
int voiceBankOfPath(const std::string& path);

// Reads and recognises `path`: a voice container when `voice` is set or the
// file is named "voiceevnt.bin" or "voicebtl.bin" in any case (only its index
// is read),
// else a CAF clip ("caff"), an SBlk bank, or a PC sound table, in that order.
Status openSoundFile(const std::string& path, bool voice, SoundFile& file);

// Reads the whole file at `path`, at most kMaxInputBytes.
Status readInput(const std::string& path, std::vector<std::uint8_t>& bytes);

// Bytes of one sample in a clip's own format; 0 when the format is unusable.
int sampleBytes(const sound::SoundEffect& clip);
// Length in seconds, or a negative value when the format gives none.
double clipSeconds(const sound::SoundEffect& clip);
// "16-bit int LE", "32-bit float BE", "8-bit int".
std::string formatName(const sound::SoundEffect& clip);

// The input's own name (UTF-8) with every ASCII character other than letters,
// digits, "-", "_" and "." (not leading) made "_", so that names built from it
// stay inside the output folder. Non-ASCII letters are kept as they are; a
// byte that is not UTF-8 becomes "%XX", so that such names never collide.
std::string safeStem(const std::string& path);

}  // namespace kxport::kxsound
