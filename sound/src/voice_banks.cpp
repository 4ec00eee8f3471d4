#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>

#include <memory>

#include "kxport/sound/sound_system.h"

namespace kxport::sound {
namespace {

constexpr const char* kBankFiles[2] = {"voiceevnt.bin", "voicebtl.bin"};
constexpr std::size_t kVoiceEntryBytes = 8;

std::uint32_t u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct IoCloser {
    void operator()(SDL_IOStream* io) const { SDL_CloseIO(io); }
};
using IoHandle = std::unique_ptr<SDL_IOStream, IoCloser>;

bool readExactly(SDL_IOStream* io, std::int64_t offset, void* into, std::size_t size) {
    if (SDL_SeekIO(io, offset, SDL_IO_SEEK_SET) < 0) return false;
    return SDL_ReadIO(io, into, size) == size;
}

// Reads the index table of the bank at `offset` of `io` into `bank`. Returns
// true when the table word passed its checks (the bank's place is then kept),
// also when the table itself came up short and the index stays empty.
bool readBankIndex(SDL_IOStream* io, std::int64_t offset, std::int64_t bankSize, VoiceBank& bank) {
    std::uint8_t head[kVoiceEntryBytes];
    if (!readExactly(io, offset, head, sizeof head)) return false;
    const std::uint32_t tableBytes = u32le(head);
    if (tableBytes < kVoiceEntryBytes || tableBytes % kVoiceEntryBytes != 0 ||
        static_cast<std::int64_t>(tableBytes) >= bankSize) {
        return false;
    }
    // A table longer than what the file holds past the offset cannot be read
    // whole; knowing that spares allocating for it.
    const std::int64_t fileSize = SDL_GetIOSize(io);
    if (fileSize >= 0 && static_cast<std::int64_t>(tableBytes) > fileSize - offset) return true;

    std::vector<std::uint8_t> table(tableBytes);
    if (!readExactly(io, offset, table.data(), table.size())) return true;
    bank.resize(tableBytes / kVoiceEntryBytes);
    for (std::size_t k = 0; k < bank.size(); ++k) {
        const std::uint8_t* e = table.data() + k * kVoiceEntryBytes;
        VoiceEntry entry{u32le(e), u32le(e + 4)};
        if (static_cast<std::int64_t>(entry.offset) + entry.size > bankSize) entry.size = 0;
        bank[k] = entry;
    }
    return true;
}

}  // namespace

void SoundSystem::loadVoiceBanks(const std::string& folder) {
    for (std::size_t b = 0; b < 2; ++b) {
        voiceBanks[b].clear();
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
    }
    if (!voiceBanks[0].empty()) {
        SDL_Log("voices: %zu story clips, %zu battle clips", voiceBanks[0].size(), voiceBanks[1].size());
    }
}

}  // namespace kxport::sound
