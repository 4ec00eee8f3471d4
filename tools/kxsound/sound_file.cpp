/*
 * Turns an input path into a SoundFile in which entry i describes sound or voice i. openSoundFile
 * settles first whether the path is a voice container, which readVoiceFile handles by reading its
 * index alone; other input is loaded whole by readInput and tried as a CAF clip, then an SBlk
 * bank, then a sound table. Where a library reader gives notes, they refine the kind and message
 * of the entries they name. The other functions derive exit codes, display text, clip lengths and
 * output names from their arguments and keep no state.
 */
#include "sound_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"
#include "kxport/sound_data/voice_index.h"
#include "kxport/voice/voice_clip.h"
#include "platform.h"

namespace kxport::kxsound {
namespace {

using sound::SoundEffect;

// What each table entry is, with the table reader's reason for each entry it
// made a default clip or read only in part.
void describeTable(const std::vector<std::uint8_t>& bytes, const std::vector<sound::EntryNote>& notes, SoundFile& file) {
    for (std::size_t i = 0; i < file.effects.size(); ++i) {
        // Entries are indexed without a check, so the caller must have sized them to match effects
        // before this runs.
        EntryInfo& info = file.entries[i];
        const bool caf = sound::soundTableEntryIsCaf(bytes.data(), bytes.size(), static_cast<std::uint32_t>(i));
        // No samples and no CAF data means a default clip. A CAF entry without samples is still
        // Caf here and becomes Default below only if the reader left a note on it.
        info.kind = file.effects[i].samples.empty() && !caf ? EntryKind::Default : caf ? EntryKind::Caf : EntryKind::Raw;
    }
    for (const sound::EntryNote& note : notes) {
        EntryInfo& info = file.entries[note.index];
        info.message = note.reason;
        // A note alone does not change the kind: a raw entry read only in part still has samples,
        // so it stays Raw and just gains the message.
        if (file.effects[note.index].samples.empty()) info.kind = EntryKind::Default;
    }
}

// The voice index through the library's reader, the bank being the whole file.
Status readVoiceFile(const std::string& path, SoundFile& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath(path), ec)) return Status::fail(kExitUnreadable, path, "is a folder");
    const std::uint64_t size = std::filesystem::file_size(fsPath(path), ec);
    // This error code is file_size's own; the call replaces whatever is_directory left in ec.
    if (ec) return Status::fail(kExitUnreadable, path, ec.message());
    // A file's size can be had without permission to read it, so opening it here reports an access
    // failure as unreadable input, before the index reader could call it bad data.
    if (std::ifstream probe(fsPath(path), std::ios::binary); !probe) {
        return Status::fail(kExitUnreadable, path, errnoText());
    }
    file.fileBytes = size;
    sound::Failure failure;
    std::vector<sound::EntryNote> notes;
    if (!sound::readVoiceIndex(path, 0, static_cast<std::int64_t>(size), file.voices, &failure, nullptr, &notes)) {
        // The reader names the path itself; the tool's line names it once.
        if (failure.kind == sound::FailureKind::outOfMemory) return Status::fail(kExitFailure, path, failure.reason());
        return Status::fail(kExitBadData, path, std::string("not a voice container: ") + failure.reason());
    }
    file.entries.resize(file.voices.size());
    for (std::size_t k = 0; k < file.voices.size(); ++k) {
        file.entries[k].kind = file.voices[k].size == 0 ? EntryKind::EmptyVoice : EntryKind::Voice;
    }
    // Notes on voices only add a message; the kind rests on the entry's size alone.
    for (const sound::EntryNote& note : notes) file.entries[note.index].message = note.reason;
    return {};
}

}  // namespace

int exitCodeFor(sound::FailureKind kind) {
    switch (kind) {
    case sound::FailureKind::unreadable: return kExitUnreadable;
    case sound::FailureKind::badData: return kExitBadData;
    default: return kExitFailure;
    }
}

// Only the last path component is compared, since voiceBankOfName expects a name without its
// folder.
int voiceBankOfPath(const std::string& path) { return sound::voiceBankOfName(utf8Of(fsPath(path).filename())); }

const char* fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::Table: return "PC sound table";
    case FileKind::Bank: return "SBlk bank";
    case FileKind::Voice: return "voice container";
    case FileKind::Caf: return "CAF clip";
    }
    // Reached only by a value outside the enum. With no default case, compilers that check
    // switches can point out a FileKind added without a name.
    return "";
}

namespace {

// Each entry kind's word in the listing and in the JSON output, by EntryKind.
struct KindWords {
    const char* listing;
    const char* json;
};
// Rows are picked by the enum's numeric value with no bounds check, so they must stay in
// EntryKind's order, and a new kind needs its row at the same position.
constexpr KindWords kKindWords[] = {
    {"CAF", "caf"}, {"raw", "raw"}, {"HEVAG", "hevag"}, {"default", "default"}, {"voice", "voice"}, {"zero-size", "zero-size voice"},
};

}  // namespace

const char* entryKindName(EntryKind kind) { return kKindWords[static_cast<int>(kind)].listing; }

const char* entryKindJsonName(EntryKind kind) { return kKindWords[static_cast<int>(kind)].json; }

Status readInput(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // Some platforms let a folder be opened as a stream and fail only on reading, so it is ruled
    // out first to give a clear message.
    if (std::filesystem::is_directory(fsPath(path), ec)) return Status::fail(kExitUnreadable, path, "is a folder");
    std::ifstream in(fsPath(path), std::ios::binary);
    if (!in) return Status::fail(kExitUnreadable, path, errnoText());
    const std::uint64_t size = std::filesystem::file_size(fsPath(path), ec);
    if (ec) return Status::fail(kExitUnreadable, path, ec.message());
    // The limit is tested before the resize, so an oversized file never causes a huge allocation.
    if (size > kMaxInputBytes) return Status::fail(kExitBadData, path, "larger than 1 GiB");
    bytes.resize(static_cast<std::size_t>(size));
    // An empty file passes: reading zero bytes succeeds and leaves bytes empty, which the caller's
    // format checks then have to judge. A file that shrank after its size was taken fails here.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return Status::fail(kExitUnreadable, path, "read error");
    }
    return {};
}

Status openSoundFile(const std::string& path, bool voice, SoundFile& file) {
    // Starting from a fresh SoundFile keeps effects, voices and entries of an earlier file from
    // mixing with this one. On failure the path and whatever was set so far remain, so the
    // contents count only when the Status is ok.
    file = SoundFile{};
    file.path = path;
    // Decided before any bytes are loaded, because the whole-file size limit in readInput does not
    // apply to containers.
    if (voice || voiceBankOfPath(path) >= 0) {
        file.kind = FileKind::Voice;
        return readVoiceFile(path, file);
    }
    std::vector<std::uint8_t> bytes;
    if (Status s = readInput(path, bytes); !s.ok()) return s;
    file.fileBytes = bytes.size();

    if (sound::isCafClip(bytes.data(), bytes.size())) {
        file.kind = FileKind::Caf;
        SoundEffect clip;
        sound::Failure failure;
        if (!sound::readCafClip(bytes.data(), bytes.size(), clip, &failure)) {
            return Status::fail(exitCodeFor(failure.kind), path, failure.message);
        }
        file.effects.push_back(std::move(clip));
        file.entries.push_back({EntryKind::Caf, {}});
        return {};
    }
    if (sound::isSblkBank(bytes.data(), bytes.size())) {
        file.kind = FileKind::Bank;
        sound::Failure failure;
        std::vector<sound::EntryNote> notes;
        if (!sound::readSblkBank(bytes.data(), bytes.size(), file.effects, &failure, &notes)) {
            return Status::fail(exitCodeFor(failure.kind), path, failure.message);
        }
        file.entries.resize(file.effects.size());
        // Each entry starts as Hevag, and only the notes below can turn one into a default clip.
        for (EntryInfo& info : file.entries) info.kind = EntryKind::Hevag;
        for (const sound::EntryNote& note : notes) {
            EntryInfo& info = file.entries[note.index];
            info.message = note.reason;
            // A HEVAG clip without frames keeps its kind; the messages are
            // compared by content, as each library unit may hold its own copy.
            if (std::strcmp(note.reason, sound::kBankEntryNoFrames) != 0) info.kind = EntryKind::Default;
        }
        return {};
    }
    // The table is the fallback: it has no recognition test of its own, so the parser's verdict
    // decides, and a badData failure means that none of the three formats fitted.
    file.kind = FileKind::Table;
    sound::Failure failure;
    std::vector<sound::EntryNote> notes;
    if (!sound::parseSoundTable(bytes.data(), bytes.size(), file.effects, &failure, &notes)) {
        // Other failures, such as running out of memory, say nothing about the format, so they
        // keep the reader's message and their own exit code.
        if (failure.kind != sound::FailureKind::badData) return Status::fail(exitCodeFor(failure.kind), path, failure.message);
        return Status::fail(kExitBadData, path,
                            std::string("not a sound table, SBlk bank or CAF clip (a voice container needs --voice): ") +
                                failure.message);
    }
    file.entries.resize(file.effects.size());
    describeTable(bytes, notes, file);
    return {};
}

int sampleBytes(const sound::SoundEffect& clip) {
    // Only whole bytes up to 64 bits count: 24 bits give 3, while 12 bits give 0. Callers must
    // test for 0 before dividing.
    if (clip.bitsPerSample <= 0 || clip.bitsPerSample % 8 != 0 || clip.bitsPerSample > 64) return 0;
    return clip.bitsPerSample / 8;
}

double clipSeconds(const sound::SoundEffect& clip) {
    const int bytes = sampleBytes(clip);
    if (bytes == 0 || clip.channelCount <= 0 || clip.sampleRate <= 0) return -1.0;
    // Integer division drops an incomplete last frame: 176403 bytes of 16-bit stereo are 4 bytes a
    // frame, so 44100 frames, or 1 second at 44100 Hz. The checks above keep the divisor from
    // being zero.
    const std::uint64_t frames = clip.samples.size() / (static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(clip.channelCount));
    return static_cast<double>(frames) / clip.sampleRate;
}

std::string formatName(const sound::SoundEffect& clip) {
    std::string name = std::to_string(clip.bitsPerSample) + "-bit " + (clip.isFloat ? "float" : "int");
    // Integers of one byte have no byte order to show.
    if (clip.bitsPerSample > 8 || clip.isFloat) name += clip.bigEndian ? " BE" : " LE";
    return name;
}

namespace {

// Length of the well-formed UTF-8 sequence of a non-ASCII character at `p`
// (no overlong forms, surrogates or values past U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t n = 0;
    // These bounds apply to the second byte only, and some lead bytes narrow them. ED A0 80 would
    // be the surrogate U+D800; ED lowers high to 9F, so A0 is refused. Later bytes always span 80
    // to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5
        // upwards cannot begin a character.
        return 0;
    }
    // The length is compared first, so p[1] is not read past the end of a cut-off sequence.
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    // C1 controls (U+0080 to U+009F) are no letters.
    if (c == 0xC2 && p[1] <= 0x9F) return 0;
    return n;
}

}  // namespace

std::string safeStem(const std::string& path) {
    const std::string stem = utf8Of(fsPath(path).stem());
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stem.data());
    // The step varies, 1 byte for ASCII or an escaped byte and n for a whole character, so each
    // branch advances i itself.
    for (std::size_t i = 0; i < stem.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            // "%" is not in this set and becomes "_", so a "%" in the result always begins an
            // escaped byte.
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '_' || c == '.';
            out += plain ? static_cast<char>(c) : '_';
            ++i;
        } else if (const std::size_t n = utf8Length(bytes + i, stem.size() - i); n > 0) {
            out.append(stem, i, n);
            i += n;
        } else {
            // A byte that is no UTF-8 keeps its value in the name, so that
            // two such names stay apart.
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        }
    }
    // An empty stem becomes "sound", and a leading dot gets it in front, so ".bin" gives
    // "sound.bin" and not a hidden file or "..".
    if (out.empty() || out.front() == '.') out.insert(0, "sound");
    return out;
}

}  // namespace kxport::kxsound
