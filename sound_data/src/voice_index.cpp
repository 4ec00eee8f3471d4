#include "kxport/sound_data/voice_index.h"

#include <algorithm>
#include <new>

#include "byte_reader.h"
#include "kxport/sound_data/sdl_file.h"

namespace kxport::sound {
namespace {

using detail::readExactly;
using detail::readU32LE;

constexpr std::size_t kEntryBytes = 8;
// The table is read and converted this many entries at a time, so that what is
// allocated never runs ahead of the bytes that actually arrived.
constexpr std::size_t kEntriesPerRead = 64 * 1024;

// The broken rule of the table word, or null.
const char* tableWordBroken(std::uint32_t tableBytes, std::int64_t bankSize) {
    if (tableBytes < kEntryBytes || tableBytes % kEntryBytes != 0) return kVoiceBadLength;
    if (static_cast<std::int64_t>(tableBytes) >= bankSize) return kVoiceNoRoom;
    return nullptr;
}

// May throw std::bad_alloc, never for more than the bytes that arrived.
bool readTable(SDL_IOStream* io, const std::string& path, std::int64_t offset, std::optional<std::int64_t> knownSize,
               VoiceBank& bank, Failure* failure, VoiceIndexRead& read, std::vector<EntryNote>* notes) {
    const char* where = path.c_str();
    const std::int64_t fileSize = SDL_GetIOSize(io);
    const std::int64_t bankSize = knownSize ? *knownSize : fileSize;
    std::uint8_t head[kEntryBytes];
    if (SDL_SeekIO(io, offset, SDL_IO_SEEK_SET) < 0 || !readExactly(io, head, sizeof head)) {
        return reportFailure(failure, FailureKind::unreadable, where, kVoiceNoHead);
    }
    const std::uint32_t tableBytes = readU32LE(head);
    if (const char* broken = tableWordBroken(tableBytes, bankSize)) {
        return reportFailure(failure, FailureKind::badData, where, broken);
    }
    read.placed = true;
    // A table longer than what the file holds past the offset cannot be read
    // whole; knowing that spares reading it. When the size is unknown, the
    // pieces below find the end.
    if (fileSize >= 0 && static_cast<std::int64_t>(tableBytes) > fileSize - offset) {
        return reportFailure(failure, FailureKind::unreadable, where, kVoiceCutShort);
    }
    if (SDL_SeekIO(io, offset, SDL_IO_SEEK_SET) < 0) {
        return reportFailure(failure, FailureKind::unreadable, where, kVoiceCutShort);
    }

    const std::size_t entries = tableBytes / kEntryBytes;
    std::vector<std::uint8_t> piece(std::min(entries, kEntriesPerRead) * kEntryBytes);
    VoiceBank index;
    std::vector<EntryNote> found;
    if (fileSize >= 0) index.reserve(entries);  // the file holds them all
    while (index.size() < entries) {
        const std::size_t count = std::min(entries - index.size(), kEntriesPerRead);
        if (!readExactly(io, piece.data(), count * kEntryBytes)) {
            return reportFailure(failure, FailureKind::unreadable, where, kVoiceCutShort);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t* e = piece.data() + k * kEntryBytes;
            VoiceEntry entry{readU32LE(e), readU32LE(e + 4)};
            if (static_cast<std::int64_t>(entry.offset) + entry.size > bankSize) {
                entry.size = 0;
                if (notes != nullptr) found.push_back({static_cast<std::uint32_t>(index.size()), kVoiceEntryPastEnd});
            }
            index.push_back(entry);
        }
    }
    bank = std::move(index);
    if (notes != nullptr) notes->swap(found);
    return true;
}

}  // namespace

bool readVoiceIndex(const std::string& path, std::int64_t offset, std::optional<std::int64_t> bankSize,
                    VoiceBank& bank, Failure* failure, VoiceIndexRead* read, std::vector<EntryNote>* notes) {
    VoiceIndexRead progress;
    bool ok = false;
    {
        const detail::SdlFile io(SDL_IOFromFile(path.c_str(), "rb"));
        if (!io) {
            ok = reportFailure(failure, FailureKind::unreadable, path.c_str(), kVoiceCannotOpen);
        } else {
            try {
                ok = readTable(io.get(), path, offset, bankSize, bank, failure, progress, notes);
            } catch (const std::bad_alloc&) {
                ok = reportFailure(failure, FailureKind::outOfMemory, path.c_str(), kLoadOutOfMemory);
            }
        }
    }
    if (read != nullptr) *read = progress;
    return ok;
}

}  // namespace kxport::sound
