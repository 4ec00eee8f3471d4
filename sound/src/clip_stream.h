// Internal: what the effects and the voices share about a clip on an SDL
// audio stream.
#pragma once

#include <SDL3/SDL_audio.h>

#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound::detail {

// The stream still holds audio, queued or converted and not yet taken.
inline bool isBusy(SDL_AudioStream* stream) {
    return SDL_GetAudioStreamQueued(stream) > 0 || SDL_GetAudioStreamAvailable(stream) > 0;
}

// The stream format a clip plays as. Layouts SDL cannot take as they are
// (24-bit and odd integer widths, 64-bit floats) have none: such plays are dropped.
inline bool sourceFormat(const SoundEffect& clip, SDL_AudioFormat& format) {
    if (clip.isFloat) {
        if (clip.bitsPerSample != 32) return false;
        format = clip.bigEndian ? SDL_AUDIO_F32BE : SDL_AUDIO_F32LE;
        return true;
    }
    switch (clip.bitsPerSample) {
        case 8:
            // 8-bit clips come only from CAF files, whose integer samples are
            // always signed (the format has no unsigned flag).
            format = SDL_AUDIO_S8;
            return true;
        case 16:
            format = clip.bigEndian ? SDL_AUDIO_S16BE : SDL_AUDIO_S16LE;
            return true;
        case 32:
            format = clip.bigEndian ? SDL_AUDIO_S32BE : SDL_AUDIO_S32LE;
            return true;
        default:
            return false;
    }
}

}  // namespace kxport::sound::detail
