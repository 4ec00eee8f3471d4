#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>

#include <algorithm>
#include <memory>

#include "kxport/sound/sound_system.h"

namespace kxport::sound {
namespace {

constexpr const char* kBankFiles[2] = {"voiceevnt.bin", "voicebtl.bin"};
constexpr std::size_t kVoiceEntryBytes = 8;
// The table is read and converted this many entries at a time, so that what is
// allocated never runs ahead of the bytes that actually arrived.
constexpr std::size_t kEntriesPerRead = 64 * 1024;

std::uint32_t u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct IoCloser {
    void operator()(SDL_IOStream* io) const { SDL_CloseIO(io); }
};
using IoHandle = std::unique_ptr<SDL_IOStream, IoCloser>;

bool readExactly(SDL_IOStream* io, void* into, std::size_t size) { return SDL_ReadIO(io, into, size) == size; }

// Reads the index table of the bank at `offset` of `io` into `bank`. Returns
// true when the table word passed its checks (the bank's place is then kept),
// also when the table itself came up short and the index stays empty.
// May throw std::bad_alloc, never for more than the bytes that arrived.
bool readBankIndex(SDL_IOStream* io, std::int64_t offset, std::int64_t bankSize, VoiceBank& bank) {
    std::uint8_t head[kVoiceEntryBytes];
    if (SDL_SeekIO(io, offset, SDL_IO_SEEK_SET) < 0 || !readExactly(io, head, sizeof head)) return false;
    const std::uint32_t tableBytes = u32le(head);
    if (tableBytes < kVoiceEntryBytes || tableBytes % kVoiceEntryBytes != 0 ||
        static_cast<std::int64_t>(tableBytes) >= bankSize) {
        return false;
    }
    // A table longer than what the file holds past the offset cannot be read
    // whole; knowing that spares reading it. When the size is unknown, the
    // pieces below find the end.
    const std::int64_t fileSize = SDL_GetIOSize(io);
    if (fileSize >= 0 && static_cast<std::int64_t>(tableBytes) > fileSize - offset) return true;
    if (SDL_SeekIO(io, offset, SDL_IO_SEEK_SET) < 0) return true;

    const std::size_t entries = tableBytes / kVoiceEntryBytes;
    std::vector<std::uint8_t> piece(std::min(entries, kEntriesPerRead) * kVoiceEntryBytes);
    VoiceBank index;
    if (fileSize >= 0) index.reserve(entries);  // the file holds them all
    while (index.size() < entries) {
        const std::size_t count = std::min(entries - index.size(), kEntriesPerRead);
        if (!readExactly(io, piece.data(), count * kVoiceEntryBytes)) return true;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t* e = piece.data() + k * kVoiceEntryBytes;
            VoiceEntry entry{u32le(e), u32le(e + 4)};
            if (static_cast<std::int64_t>(entry.offset) + entry.size > bankSize) entry.size = 0;
            index.push_back(entry);
        }
    }
    bank = std::move(index);
    return true;
}

}  // namespace

void SoundSystem::loadVoiceBanks(const std::string& folder) {
    for (std::size_t b = 0; b < 2; ++b) {
        voiceBanks[b].clear();
        // Neither a locator that throws nor memory that runs out may stop the
        // start-up: the bank is then left empty, like an unreadable one.
        try {
            std::string path = folder + kBankFiles[b];
            std::int64_t offset = 0;
            std::int64_t size = 0;
            const bool located = voiceLocator && voiceLocator(kBankFiles[b], path, offset, size);
            const IoHandle io(SDL_IOFromFile(path.c_str(), "rb"));
            if (!io) continue;
            const std::int64_t bankSize = located ? size : SDL_GetIOSize(io.get());
            if (readBankIndex(io.get(), offset, bankSize, voiceBanks[b])) {
                voicePaths[b] = path;
                voiceOffsets[b] = offset;
            }
        } catch (...) {
            voiceBanks[b].clear();
            SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", kBankFiles[b], "voice index not read");
        }
    }
    if (!voiceBanks[0].empty()) {
// MinGW checks SDL_Log's format against the old Microsoft printf rules, which
// lack %zu; the C runtime that formats SDL's log lines has it (the voice index
// tests check the line on Windows too).
#if defined(__MINGW32__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif
        SDL_Log("voices: %zu story clips, %zu battle clips", voiceBanks[0].size(), voiceBanks[1].size());
#if defined(__MINGW32__)
#pragma GCC diagnostic pop
#endif
    }
}

}  // namespace kxport::sound
