// Whole-file reading for the sound-effect loaders, with an optional
// process-wide hook that serves one folder's files from elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxport::sound {

// Serves the file `name` (relative to the installed root, no "/" in it) by
// filling `bytes` with its whole content; returns false to let the file be
// read from disk instead.
using AssetReader = std::function<bool(const std::string& name, std::vector<std::uint8_t>& bytes)>;

// Installs `reader` for the files lying directly inside `root`, which is
// written with its trailing "/" (a root without it never matches). Replaces an
// earlier installation. Not thread-safe: install and remove while no load runs.
void installAssetReader(std::string root, AssetReader reader);

// Removes the reader and its root; every file is then read from disk.
void removeAssetReader();

// Reads the whole file at `path` into `bytes` (replacing its content), through
// the installed reader when the path lies directly inside its root, else from
// disk with SDL_LoadFile. Returns false when nothing was obtained (then `bytes`
// is unchanged unless the reader wrote to it). Logs nothing.
bool loadAssetFile(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace kxport::sound
