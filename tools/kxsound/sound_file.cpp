#include "sound_file.h"

#include <SDL3/SDL_log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"
#include "platform.h"

namespace kxport::kxsound {
namespace {

using sound::SoundEffect;

std::uint32_t u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
    return offset <= length && size <= length - offset;
}
bool hasTag(const std::vector<std::uint8_t>& bytes, std::uint64_t at, const char* tag) {
    return inside(at, 4, bytes.size()) && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

bool isDefaultClip(const SoundEffect& clip) {
    const SoundEffect fresh;
    return clip.samples.empty() && clip.sampleRate == fresh.sampleRate && clip.channelCount == fresh.channelCount &&
           clip.bitsPerSample == fresh.bitsPerSample && clip.isFloat == fresh.isFloat && clip.bigEndian == fresh.bigEndian;
}

bool isBank(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 32 && hasTag(bytes, u32le(bytes.data() + 8), "SBlk");
}

// The table's first word T: 8 to 32768, a multiple of 8, within the file.
bool isTable(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 8) return false;
    const std::uint32_t tableBytes = u32le(bytes.data());
    return tableBytes >= 8 && tableBytes % 8 == 0 && tableBytes <= bytes.size() && tableBytes <= 0x8000;
}

// Running out of memory is no fault of the file.
int loadFailure(const std::string& message) {
    return message == sound::kLoadOutOfMemory ? kExitFailure : kExitBadData;
}

// What each table entry is, by the same rules the table reader applies, with
// the CAF reader's message for clips it could not read whole.
void describeTable(const std::vector<std::uint8_t>& bytes, SoundFile& file) {
    const std::uint32_t tableBytes = u32le(bytes.data());
    for (std::size_t i = 0; i < file.effects.size(); ++i) {
        const std::uint32_t offset = u32le(bytes.data() + 8 * i);
        const std::uint32_t length = u32le(bytes.data() + 8 * i + 4);
        EntryInfo& info = file.entries[i];
        if (length == 0) {
            info.message = "empty entry";
        } else if (offset < tableBytes) {
            info.message = "offset inside the table";
        } else if (length < 2) {
            info.message = "shorter than 2 bytes";
        } else if (!inside(offset, length, bytes.size())) {
            info.message = "past the end of the file";
        } else if (length >= 4 && hasTag(bytes, offset, "caff")) {
            SoundEffect probe;
            std::string error;
            const bool whole = sound::readCafClip(bytes.data() + offset, length, probe, &error);
            info.kind = whole || !file.effects[i].samples.empty() ? EntryKind::Caf : EntryKind::Default;
            if (!whole) info.message = error;
        } else {
            info.kind = EntryKind::Raw;
        }
    }
}

// Why sound `i` of a bank yields no playable wave, by the bank reader's rules.
std::string bankReason(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    const std::uint64_t length = bytes.size();
    const std::uint64_t start = u32le(bytes.data() + 8);
    const std::uint64_t dataBase = u32le(bytes.data() + 16);
    const std::uint8_t* block = bytes.data() + start;
    const std::uint64_t entry = start + u32le(block + 28) + 12 * std::uint64_t{i};
    const std::uint64_t elementArea = start + u32le(block + 32);
    const std::uint64_t waveArea = start + u32le(block + 52);
    if (!inside(entry, 12, length)) return "sound entry past the end";
    const unsigned count = bytes[entry + 4];
    const std::uint64_t first = elementArea + u32le(bytes.data() + entry + 8);
    for (unsigned j = 0; j < count; ++j) {
        const std::uint64_t element = first + 8 * std::uint64_t{j};
        if (!inside(element, 8, length)) return "element past the end";
        if (u16le(bytes.data() + element + 2) != 0x0100) continue;
        const std::uint64_t wave = waveArea + u16le(bytes.data() + element);
        if (!inside(wave, 24, length)) return "wave header past the end";
        const std::uint32_t streamLength = u32le(bytes.data() + wave + 20);
        const std::uint64_t stream = dataBase + u32le(bytes.data() + wave + 16);
        if (streamLength < 32) return "stream shorter than 32 bytes";
        if (!inside(stream, streamLength, length)) return "stream past the end";
        const std::uint32_t mode = u32le(bytes.data() + stream);
        if (mode != 0 && mode != 3) return "channel mode " + std::to_string(mode) + " is not played";
        return "stream holds no frames";
    }
    return count == 0 ? "no elements" : "no wave element";
}

struct SdlLogMute {
    SDL_LogOutputFunction previous = nullptr;
    void* previousData = nullptr;
    SdlLogMute() {
        SDL_GetLogOutputFunction(&previous, &previousData);
        SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    }
    ~SdlLogMute() { SDL_SetLogOutputFunction(previous, previousData); }
    SdlLogMute(const SdlLogMute&) = delete;
    SdlLogMute& operator=(const SdlLogMute&) = delete;
};

// Why a container yields no index, from its first word.
std::string voiceReason(const std::string& path, std::uint64_t size) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::uint8_t head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return "shorter than 8 bytes";
    const std::uint32_t tableBytes = u32le(head);
    if (tableBytes < 8 || tableBytes % 8 != 0) {
        return "index length " + std::to_string(tableBytes) + " is not a positive multiple of 8";
    }
    if (tableBytes >= size) return "index length " + std::to_string(tableBytes) + " leaves no room for clips";
    return "index table cut short";
}

// The voice index through the sound engine's own reader: the locator places
// bank 0 at the whole of `path` and leaves bank 1 unopenable.
Status readVoiceFile(const std::string& path, SoundFile& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath(path), ec)) return Status::fail(kExitUnreadable, path, "is a folder");
    const std::uint64_t size = std::filesystem::file_size(fsPath(path), ec);
    if (ec) return Status::fail(kExitUnreadable, path, ec.message());
    if (std::ifstream probe(fsPath(path), std::ios::binary); !probe) {
        return Status::fail(kExitUnreadable, path, errnoText());
    }
    file.fileBytes = size;
    sound::SoundSystem system;
    system.voiceLocator = [&](const std::string& name, std::string& where, std::int64_t& offset, std::int64_t& bankSize) {
        where = name == "voiceevnt.bin" ? path : std::string();
        offset = 0;
        bankSize = static_cast<std::int64_t>(size);
        return true;
    };
    {
        const SdlLogMute mute;
        system.loadVoiceBanks("");
    }
    file.voices = system.voiceBanks[0];
    if (file.voices.empty()) return Status::fail(kExitBadData, path, "not a voice container: " + voiceReason(path, size));
    file.entries.resize(file.voices.size());
    for (std::size_t k = 0; k < file.voices.size(); ++k) {
        file.entries[k].kind = file.voices[k].size == 0 ? EntryKind::EmptyVoice : EntryKind::Voice;
        if (file.voices[k].size == 0) file.entries[k].message = "runs past the end of the container";
    }
    return {};
}

bool isVoiceName(const std::string& path) {
    const std::string name = utf8Of(fsPath(path).filename());
    return name == "voiceevnt.bin" || name == "voicebtl.bin";
}

}  // namespace

const char* fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::Table: return "PC sound table";
    case FileKind::Bank: return "SBlk bank";
    case FileKind::Voice: return "voice container";
    case FileKind::Caf: return "CAF clip";
    }
    return "";
}

const char* entryKindName(EntryKind kind) {
    switch (kind) {
    case EntryKind::Caf: return "CAF";
    case EntryKind::Raw: return "raw";
    case EntryKind::Hevag: return "HEVAG";
    case EntryKind::Default: return "default";
    case EntryKind::Voice: return "voice";
    case EntryKind::EmptyVoice: return "zero-size";
    }
    return "";
}

const char* entryKindJsonName(EntryKind kind) {
    switch (kind) {
    case EntryKind::Caf: return "caf";
    case EntryKind::Raw: return "raw";
    case EntryKind::Hevag: return "hevag";
    case EntryKind::Default: return "default";
    case EntryKind::Voice: return "voice";
    case EntryKind::EmptyVoice: return "zero-size voice";
    }
    return "";
}

Status readInput(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath(path), ec)) return Status::fail(kExitUnreadable, path, "is a folder");
    std::ifstream in(fsPath(path), std::ios::binary);
    if (!in) return Status::fail(kExitUnreadable, path, errnoText());
    const std::uint64_t size = std::filesystem::file_size(fsPath(path), ec);
    if (ec) return Status::fail(kExitUnreadable, path, ec.message());
    if (size > kMaxInputBytes) return Status::fail(kExitBadData, path, "larger than 1 GiB");
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return Status::fail(kExitUnreadable, path, "read error");
    }
    return {};
}

Status openSoundFile(const std::string& path, bool voice, SoundFile& file) {
    file = SoundFile{};
    file.path = path;
    if (voice || isVoiceName(path)) {
        file.kind = FileKind::Voice;
        return readVoiceFile(path, file);
    }
    std::vector<std::uint8_t> bytes;
    if (Status s = readInput(path, bytes); !s.ok()) return s;
    file.fileBytes = bytes.size();

    if (bytes.size() >= 4 && hasTag(bytes, 0, "caff")) {
        file.kind = FileKind::Caf;
        SoundEffect clip;
        std::string error;
        if (!sound::readCafClip(bytes.data(), bytes.size(), clip, &error)) return Status::fail(loadFailure(error), path, error);
        file.effects.push_back(std::move(clip));
        file.entries.push_back({EntryKind::Caf, {}});
        return {};
    }
    if (isBank(bytes)) {
        file.kind = FileKind::Bank;
        std::string error;
        if (!sound::readSblkBank(bytes.data(), bytes.size(), file.effects, error)) {
            return Status::fail(loadFailure(error), path, error);
        }
        file.entries.resize(file.effects.size());
        for (std::size_t i = 0; i < file.effects.size(); ++i) {
            if (isDefaultClip(file.effects[i])) {
                file.entries[i].message = bankReason(bytes, i);
            } else {
                file.entries[i].kind = EntryKind::Hevag;
                if (file.effects[i].samples.empty()) file.entries[i].message = "stream holds no frames";
            }
        }
        return {};
    }
    file.kind = FileKind::Table;
    if (!isTable(bytes)) {
        return Status::fail(kExitBadData, path,
                            "not a sound table, SBlk bank or CAF clip (a voice container needs --voice)");
    }
    // A table whose length word holds fails only for want of memory.
    if (!sound::parseSoundTable(bytes.data(), bytes.size(), file.effects)) {
        return Status::fail(kExitFailure, path, std::string(sound::kLoadOutOfMemory) + " or " + sound::kLoadOverBudget);
    }
    file.entries.resize(file.effects.size());
    describeTable(bytes, file);
    return {};
}

int sampleBytes(const sound::SoundEffect& clip) {
    if (clip.bitsPerSample <= 0 || clip.bitsPerSample % 8 != 0 || clip.bitsPerSample > 64) return 0;
    return clip.bitsPerSample / 8;
}

double clipSeconds(const sound::SoundEffect& clip) {
    const int bytes = sampleBytes(clip);
    if (bytes == 0 || clip.channelCount <= 0 || clip.sampleRate <= 0) return -1.0;
    const std::uint64_t frames = clip.samples.size() / (static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(clip.channelCount));
    return static_cast<double>(frames) / clip.sampleRate;
}

std::string formatName(const sound::SoundEffect& clip) {
    std::string name = std::to_string(clip.bitsPerSample) + "-bit " + (clip.isFloat ? "float" : "int");
    if (clip.bitsPerSample > 8 || clip.isFloat) name += clip.bigEndian ? " BE" : " LE";
    return name;
}

namespace {

// Length of the well-formed UTF-8 sequence of a non-ASCII character at `p`
// (no overlong forms, surrogates or values past U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t n = 0;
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
        return 0;
    }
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
    for (std::size_t i = 0; i < stem.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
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
    if (out.empty() || out.front() == '.') out.insert(0, "sound");
    return out;
}

}  // namespace kxport::kxsound
