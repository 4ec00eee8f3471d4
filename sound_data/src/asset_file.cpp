#include "kxport/sound_data/asset_file.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_stdinc.h>

#include <utility>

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

}  // namespace

void installAssetReader(std::string root, AssetReader reader) {
    installed() = {std::move(reader), std::move(root)};
}

void removeAssetReader() { installed() = {}; }

bool loadAssetFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const InstalledReader& hook = installed();
    const std::string& root = hook.root;
    const bool served = hook.reader && !root.empty() && path.size() > root.size() &&
                        path.compare(0, root.size(), root) == 0 &&
                        path.find('/', root.size()) == std::string::npos;
    if (served && hook.reader(path.substr(root.size()), bytes)) return true;

    size_t size = 0;
    void* data = SDL_LoadFile(path.c_str(), &size);
    if (data == nullptr) return false;
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.assign(begin, begin + size);
    SDL_free(data);
    return true;
}

}  // namespace kxport::sound
