// Checks on sound-effect clips shared by the readers' tests.
#pragma once

#include "kxport/sound_data/sound_effect.h"

namespace kxtest {

// The default clip: 22050 Hz, mono, 16-bit little-endian integers, no samples.
inline bool isDefaultClip(const kxport::sound::SoundEffect& clip) {
    return clip.sampleRate == 22050 && clip.channelCount == 1 && clip.bitsPerSample == 16 && !clip.isFloat &&
           !clip.bigEndian && clip.samples.empty();
}

}  // namespace kxtest
