#include "kxport/sound_data/asset_file.h"

#include <SDL3/SDL_iostream.h>

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "kxport/sound_data/sdl_file.h"

namespace kxport::sound {
namespace {

// Process-wide; set and cleared only while no load runs.
struct InstalledReader {
    AssetReader reader;
    std::string root;
};

InstalledReader& installed() {
    static InstalledReader value;
    return value;
}

std::atomic<std::size_t> budget{kDefaultLoadBudget};

// Reads what is left of `io` onto the end of `content`, a piece at a time, for
// streams whose size is not known beforehand (or that grew meanwhile).
bool readToEnd(SDL_IOStream* io, std::vector<std::uint8_t>& content) {
    std::uint8_t piece[64 * 1024];
    for (;;) {
        const std::size_t got = SDL_ReadIO(io, piece, sizeof piece);
        if (got == 0) return SDL_GetIOStatus(io) != SDL_IO_STATUS_ERROR;
        content.insert(content.end(), piece, piece + got);
    }
}

// The file read straight into a list of its size; false when it cannot be
// opened or a read fails. May throw std::bad_alloc.
bool readFromDisk(const std::string& path, std::vector<std::uint8_t>& bytes, Failure* failure) {
    const detail::SdlFile io(SDL_IOFromFile(path.c_str(), "rb"));
    if (!io) return reportFailure(failure, FailureKind::unreadable, path.c_str(), kAssetCannotOpen);
    std::vector<std::uint8_t> content;
    const Sint64 size = SDL_GetIOSize(io.get());
    if (size > 0) {
        if (static_cast<std::uint64_t>(size) > content.max_size()) {
            return reportFailure(failure, FailureKind::outOfMemory, path.c_str(), kLoadOutOfMemory);
        }
        content.resize(static_cast<std::size_t>(size));
        const std::size_t got = SDL_ReadIO(io.get(), content.data(), content.size());
        if (got < content.size()) {
            // The file shrank since its size was taken, or a read failed.
            if (SDL_GetIOStatus(io.get()) == SDL_IO_STATUS_ERROR) {
                return reportFailure(failure, FailureKind::unreadable, path.c_str(), kAssetReadError);
            }
            content.resize(got);
        }
    }
    if (!readToEnd(io.get(), content)) return reportFailure(failure, FailureKind::unreadable, path.c_str(), kAssetReadError);
    bytes.swap(content);
    return true;
}

}  // namespace

void installAssetReader(std::string root, AssetReader reader) {
    installed() = {std::move(reader), std::move(root)};
}

void removeAssetReader() { installed() = {}; }

void setLoadBudget(std::size_t bytes) { budget.store(bytes, std::memory_order_relaxed); }

std::size_t loadBudget() { return budget.load(std::memory_order_relaxed); }

bool loadAssetFile(const std::string& path, std::vector<std::uint8_t>& bytes, Failure* failure) {
    bool inReader = false;
    try {
        const InstalledReader& hook = installed();
        const std::string& root = hook.root;
        const bool served = hook.reader && !root.empty() && path.size() > root.size() &&
                            path.compare(0, root.size(), root) == 0 &&
                            path.find('/', root.size()) == std::string::npos;
        if (served) {
            inReader = true;
            if (hook.reader(path.substr(root.size()), bytes)) return true;
            inReader = false;
        }
        return readFromDisk(path, bytes, failure);
    } catch (const std::bad_alloc&) {
        return reportFailure(failure, inReader ? FailureKind::unreadable : FailureKind::outOfMemory, path.c_str(),
                             inReader ? kAssetReaderThrew : kLoadOutOfMemory);
    } catch (...) {
        // Only the application's reader throws anything else; the disk is then not tried.
        return reportFailure(failure, FailureKind::unreadable, path.c_str(), kAssetReaderThrew);
    }
}

}  // namespace kxport::sound
