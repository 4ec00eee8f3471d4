// Internal: the tool's side of the sound data writers (kxport/sound_data's
// caf_clip.h and sound_table.h): byte images as the tool holds them, and a
// writer's failure as the tool's Status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "kxport/sound_data/failure.h"

namespace kxport::kxsound {

using Bytes = std::vector<std::uint8_t>;

// The Status of a sound data writer's failure, naming `path` (may be ""):
// kExitBadData for a broken format rule, kExitFailure otherwise.
Status writerStatus(const sound::Failure& failure, const std::string& path);

// The whole "sndeff.bin" image of `clips` (sound::writeSoundTable, empty
// entries at the table's end): entry i names clips[entries[i]], or is empty
// when it is sound::kSoundTableNoClip.
Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image);

}  // namespace kxport::kxsound
