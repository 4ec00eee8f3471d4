// Whole-file reading for the sound-effect loaders, with an optional
// process-wide hook that serves one folder's files from elsewhere, and the
// process-wide budget on the sample bytes that one load may produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxport/sound_data/failure.h"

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

// Messages of loadAssetFile (after "<path>: ").
inline constexpr const char* kAssetCannotOpen = "cannot be opened";
inline constexpr const char* kAssetReadError = "read error";
inline constexpr const char* kAssetReaderThrew = "the asset reader failed";

// Reads the whole file at `path` into `bytes` (replacing its content), through
// the installed reader when the path lies directly inside its root, else from
// disk (read straight into the list: about one file's size at its peak).
// Returns false when nothing was obtained (then `bytes` is unchanged unless
// the reader wrote to it), with `failure` (see failure.h) "<path>: <reason>":
// unreadable (kAssetCannotOpen, kAssetReadError, or kAssetReaderThrew when the
// reader throws; the disk is then not tried) or outOfMemory
// (kLoadOutOfMemory). Never throws; logs nothing. Any thread, while no
// reader is being installed or removed.
bool loadAssetFile(const std::string& path, std::vector<std::uint8_t>& bytes, Failure* failure = nullptr);


// The budget: the most sample bytes that one load of a sound table or bank may
// keep, counted once per distinct buffer (clips that share bytes count them
// once). A load that would go beyond it fails with kLoadOverBudget. The default
// lies far above any real bank; an embedding application may lower or raise
// it. Process-wide; safe to set from any thread, and a load reads it once.
inline constexpr std::size_t kDefaultLoadBudget = std::size_t{1} << 30;  // 1 GiB
void setLoadBudget(std::size_t bytes);
std::size_t loadBudget();

}  // namespace kxport::sound
