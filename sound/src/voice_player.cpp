// Voice clips. A clip's bytes are read once, at play; an AT9 clip is then
// decoded a superframe at a time through the ATRAC9 entry points, keeping about
// 100 ms queued ahead of SDL's consumption, so a clip of minutes starts at once
// and costs one superframe's decode per ~20 ms of audio on the game thread. A
// CAF clip is already PCM and is queued whole, as the effects are.
#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_log.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "clip_stream.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/sound_data/sound_table.h"
#if KX_SOUND_ATRAC9
#include "kxport/atrac9/atrac9.h"
#endif

namespace kxport::sound {
namespace {

constexpr const char* kVoiceNotOpen = "sound system not open";
constexpr const char* kVoiceNoSuchBank = "no such voice bank";
constexpr const char* kVoiceNoSuchClip = "no such voice clip";
constexpr const char* kVoiceEmptyClip = "voice clip of size 0";
constexpr const char* kVoiceUnreadable = "cannot be opened";
constexpr const char* kVoiceShortRead = "voice clip cut short";
constexpr const char* kVoiceNotPlayable = "not an AT9 or CAF clip";
constexpr const char* kVoiceCafFormat = "CAF sample format not playable";
[[maybe_unused]] constexpr const char* kVoiceNoAtrac9 = "ATRAC9 not built";  // builds without kxport::atrac9
[[maybe_unused]] constexpr const char* kVoiceDecoderRefused = "ATRAC9 decoder refused the clip";  // builds with kxport::atrac9
constexpr const char* kVoiceWrongThread = "call from another thread";

// The most samples one superframe decodes to: 4 frames of 256 samples, 8 channels.
constexpr std::size_t kMaxSuperframeSamples = 4 * 256 * 8;

using detail::isBusy;
using detail::sourceFormat;

bool startsWith(const std::vector<std::uint8_t>& bytes, const char (&tag)[5]) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), tag, 4) == 0;
}

}  // namespace

struct SoundSystem::VoicePlayer {
    std::vector<std::uint8_t> bytes;     // the playing clip, as read from its container
    std::vector<std::uint8_t> incoming;  // a clip being read by playVoice; swapped in on success
    At9Stream at9;
    void* decoder = nullptr;  // Atrac9 handle while samples remain to queue
    bool feeding = false;     // update still has samples to decode and queue
    std::size_t nextSuperframe = 0;
    std::uint32_t toSkip = 0;  // encoder delay still to drop, samples per channel
    std::uint32_t toPlay = 0;  // samples per channel still to queue
    int framesInSuperframe = 0;
    int frameSamples = 0;  // per channel
    int aheadBytes = 0;    // about 100 ms of the stream's input format
    int bank = 0;
    std::uint32_t clip = 0;
    float gain = -1.0f;  // the gain last handed to the stream
    bool endedEarly = false;  // a superframe of this voice did not decode
    Failure fault;            // why, when endedEarly
    bool fading = false;
    std::uint64_t fadeStartMs = 0;
    std::int32_t fadeMs = 0;
    std::array<short, kMaxSuperframeSamples> pcm{};

    void releaseDecoder() {
#if KX_SOUND_ATRAC9
        Atrac9ReleaseHandle(decoder);
#endif
        decoder = nullptr;
        feeding = false;
    }

    // Decodes superframes until about 100 ms is queued; after the last sample
    // (or a superframe that does not decode) flushes the stream, so SDL plays
    // it out to the end, and lets the decoder go.
    void feed(SDL_AudioStream* stream) {
#if KX_SOUND_ATRAC9
        const int channelCount = at9.channels;
        const int samples = framesInSuperframe * frameSamples;
        bool done = false;
        while (!done && SDL_GetAudioStreamQueued(stream) < aheadBytes) {
            if (toPlay == 0 || nextSuperframe >= at9.superframeCount()) {
                done = true;
                break;
            }
            const std::uint8_t* at = bytes.data() + at9.dataOffset + nextSuperframe * at9.superframeBytes;
            bool decoded = true;
            for (int f = 0; f < framesInSuperframe && decoded; ++f) {
                int used = 0;
                short* out = pcm.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(frameSamples * channelCount);
                decoded = Atrac9Decode(decoder, at, out, &used) == 0;
                at += used;
            }
            if (!decoded) {
                // %u, not %zu: MinGW checks SDL's formats against the old
                // Microsoft rules. A clip's superframes number far below 2^32.
                SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "voice %d/%u: superframe %u does not decode; the voice ends", bank,
                            clip, static_cast<unsigned>(nextSuperframe));
                endedEarly = true;
                fault.kind = FailureKind::badData;
                SDL_snprintf(fault.message, sizeof fault.message, "voice %d/%u: superframe %u does not decode", bank, clip,
                             static_cast<unsigned>(nextSuperframe));
                done = true;
                break;
            }
            ++nextSuperframe;
            const auto start = std::min<std::uint32_t>(toSkip, static_cast<std::uint32_t>(samples));
            toSkip -= start;
            const auto count = std::min<std::uint32_t>(static_cast<std::uint32_t>(samples) - start, toPlay);
            toPlay -= count;
            if (count > 0) {
                SDL_PutAudioStreamData(stream, pcm.data() + static_cast<std::size_t>(start) * static_cast<std::size_t>(channelCount),
                                       static_cast<int>(count * static_cast<std::uint32_t>(channelCount) * sizeof(short)));
            }
            done = toPlay == 0;
        }
        if (done) {
            SDL_FlushAudioStream(stream);
            releaseDecoder();
        }
#else
        (void)stream;
        releaseDecoder();
#endif
    }
};

void SoundSystem::VoicePlayerDeleter::operator()(VoicePlayer* player) const noexcept {
    if (player == nullptr) return;
    player->releaseDecoder();
    delete player;
}

bool SoundSystem::playVoice(int bank, std::uint32_t clip, Failure* failure) {
    Failure local;
    Failure* out = failure != nullptr ? failure : &local;
    if (!onOwnerThread()) return reportFailure(out, FailureKind::wrongThread, nullptr, kVoiceWrongThread);
    const auto fail = [out](FailureKind kind, const char* subject, const char* reason) {
        reportFailure(out, kind, subject, reason);
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "voice: %s", out->message);
        return false;
    };
    if (audioGone()) forgetHandles();
    if (device == 0) return fail(FailureKind::noDevice, nullptr, kVoiceNotOpen);
    if (bank != 0 && bank != 1) return fail(FailureKind::unreadable, nullptr, kVoiceNoSuchBank);
    const auto b = static_cast<std::size_t>(bank);
    if (clip >= voiceBanks[b].size()) return fail(FailureKind::unreadable, voicePaths[b].c_str(), kVoiceNoSuchClip);
    const VoiceEntry entry = voiceBanks[b][clip];
    const char* path = voicePaths[b].c_str();
    if (entry.size == 0) return fail(FailureKind::unreadable, path, kVoiceEmptyClip);

    // Room for the playing voice's and this voice's draining entries, so that
    // retiring either (in update too) never allocates.
    try {
        if (!voice) voice.reset(new VoicePlayer);
        voice->incoming.resize(entry.size);
        drainingStreams.reserve(drainingStreams.size() + 2);
    } catch (const std::bad_alloc&) {
        return fail(FailureKind::outOfMemory, path, kLoadOutOfMemory);
    }
    VoicePlayer& v = *voice;

    SDL_IOStream* io = SDL_IOFromFile(path, "rb");
    if (io == nullptr) return fail(FailureKind::unreadable, path, kVoiceUnreadable);
    std::size_t got = 0;
    if (SDL_SeekIO(io, voiceOffsets[b] + static_cast<std::int64_t>(entry.offset), SDL_IO_SEEK_SET) >= 0) {
        while (got < entry.size) {
            const std::size_t n = SDL_ReadIO(io, v.incoming.data() + got, entry.size - got);
            if (n == 0) break;
            got += n;
        }
    }
    SDL_CloseIO(io);
    if (got < entry.size) return fail(FailureKind::unreadable, path, kVoiceShortRead);

    At9Stream at9;
    Failure at9Failure;
    const bool isAt9 = readAt9File(v.incoming.data(), v.incoming.size(), at9, &at9Failure);
    SoundEffect caf;
    SDL_AudioSpec spec{};
    if (!isAt9) {
        Failure cafFailure;
        const bool isCaf = readCafClip(v.incoming.data(), v.incoming.size(), caf, &cafFailure);
        if (cafFailure.kind == FailureKind::outOfMemory) return fail(FailureKind::outOfMemory, path, kLoadOutOfMemory);
        const bool playable = isCaf && sourceFormat(caf, spec.format) && caf.channelCount > 0 && caf.sampleRate > 0;
        if (!playable) {
            const char* reason = kVoiceNotPlayable;
            if (isCaf) {
                reason = kVoiceCafFormat;
            } else if (startsWith(v.incoming, "RIFF")) {
                reason = at9Failure.message;
            } else if (startsWith(v.incoming, "caff")) {
                reason = cafFailure.message;
            }
            return fail(FailureKind::badData, path, reason);
        }
        spec.channels = caf.channelCount;
        spec.freq = caf.sampleRate;
    }

    void* decoder = nullptr;
    int framesInSuperframe = 0;
    int frameSamples = 0;
    if (isAt9) {
#if KX_SOUND_ATRAC9
        decoder = Atrac9GetHandle();
        if (decoder == nullptr) return fail(FailureKind::outOfMemory, path, kLoadOutOfMemory);
        Atrac9CodecInfo info{};
        const bool ready = Atrac9InitDecoder(decoder, at9.configuration.data()) == 0 &&
                           Atrac9GetCodecInfo(decoder, &info) == 0 && info.channels == at9.channels &&
                           info.superframeSize == static_cast<int>(at9.superframeBytes) && info.framesInSuperframe > 0 &&
                           info.frameSamples > 0 &&
                           static_cast<std::size_t>(info.framesInSuperframe) * static_cast<std::size_t>(info.frameSamples) *
                                   static_cast<std::size_t>(info.channels) <=
                               kMaxSuperframeSamples;
        if (!ready) {
            Atrac9ReleaseHandle(decoder);
            return fail(FailureKind::badData, path, kVoiceDecoderRefused);
        }
        framesInSuperframe = info.framesInSuperframe;
        frameSamples = info.frameSamples;
        spec.format = SDL_AUDIO_S16;
        spec.channels = at9.channels;
        spec.freq = at9.sampleRate;
#else
        return fail(FailureKind::badData, path, kVoiceNoAtrac9);
#endif
    }

    const auto dropDecoder = [&decoder] {
#if KX_SOUND_ATRAC9
        Atrac9ReleaseHandle(decoder);
#endif
        decoder = nullptr;
    };
    SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, nullptr);
    if (stream == nullptr || !SDL_BindAudioStream(device, stream)) {
        char reason[Failure::kMessageCapacity];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        SDL_DestroyAudioStream(stream);
        dropDecoder();
        return fail(FailureKind::sdl, path, reason);
    }

    // From here the new voice replaces the old one, which plays out what it
    // has queued.
    retireVoice(false);
    v.bytes.swap(v.incoming);
    v.at9 = at9;
    v.bank = bank;
    v.clip = clip;
    v.endedEarly = false;
    v.fading = false;
    v.fadeMs = 0;
    voiceStream = stream;
    const float gain = std::isnan(voiceVolume) ? 0.0f : std::clamp(voiceVolume, 0.0f, 1.0f);
    SDL_SetAudioStreamGain(stream, gain);
    v.gain = gain;
    if (!isAt9) {
        const int frame = SDL_AUDIO_BYTESIZE(spec.format) * spec.channels;
        const std::size_t bytes = std::min<std::size_t>(caf.samples.size(), SDL_MAX_SINT32);
        SDL_PutAudioStreamData(stream, caf.samples.data(), static_cast<int>(bytes - bytes % static_cast<std::size_t>(frame)));
        SDL_FlushAudioStream(stream);
        v.feeding = false;
        return true;
    }
    v.decoder = decoder;
    v.feeding = true;
    v.nextSuperframe = 0;
    v.toSkip = at9.encoderDelay;
    v.toPlay = at9.sampleCount;
    v.framesInSuperframe = framesInSuperframe;
    v.frameSamples = frameSamples;
    v.aheadBytes = at9.sampleRate / 10 * at9.channels * static_cast<int>(sizeof(short));
    v.feed(stream);
    return true;
}

// Moves the voice's stream to drainingStreams (room reserved by playVoice),
// flushed so its queued tail plays out, or cleared so it ends at once.
void SoundSystem::retireVoice(bool clear) {
    if (voiceStream == nullptr) return;
    if (clear) {
        SDL_ClearAudioStream(voiceStream);
    } else {
        SDL_FlushAudioStream(voiceStream);
    }
    std::int32_t key = 0;
    if (voice) {
        key = static_cast<std::int32_t>((static_cast<std::uint32_t>(voice->bank) << 16) | voice->clip);
        voice->releaseDecoder();
        voice->fading = false;
    }
    drainingStreams.push_back(DrainingStream{key, voiceStream});
    voiceStream = nullptr;
}

// The streams are gone or going (close, SDL_Quit): only the decoder is left
// to release.
void SoundSystem::dropVoice() {
    if (!voice) return;
    voice->releaseDecoder();
    voice->fading = false;
}

void SoundSystem::updateVoice() {
    if (!voice || voiceStream == nullptr) return;
    VoicePlayer& v = *voice;
    float gain = std::isnan(voiceVolume) ? 0.0f : std::clamp(voiceVolume, 0.0f, 1.0f);
    if (v.fading) {
        const std::uint64_t now = clock.nowMs();
        float x = static_cast<float>(now - v.fadeStartMs) / static_cast<float>(v.fadeMs);
        if (x > 1.0f) x = 1.0f;
        if (x == 1.0f) {
            retireVoice(true);
            return;
        }
        gain *= 1.0f - x;
    }
    if (gain != v.gain) {
        SDL_SetAudioStreamGain(voiceStream, gain);
        v.gain = gain;
    }
    if (v.feeding) {
        v.feed(voiceStream);
    } else if (!isBusy(voiceStream)) {
        SDL_DestroyAudioStream(voiceStream);
        voiceStream = nullptr;
    }
}

bool SoundSystem::voiceEndedEarly(Failure* failure) const {
    if (!onOwnerThread() || !voice || !voice->endedEarly) return false;
    if (failure != nullptr) *failure = voice->fault;
    return true;
}

void SoundSystem::stopVoice() {
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    retireVoice(true);
}

void SoundSystem::stopVoice(int fadeMs) {
    if (fadeMs <= 0) {
        stopVoice();
        return;
    }
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    if (voiceStream == nullptr || !voice) return;
    voice->fading = true;
    voice->fadeStartMs = clock.nowMs();
    voice->fadeMs = fadeMs;
}

void SoundSystem::setVoiceVolume(float gain) {
    if (std::isnan(gain)) return;
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    voiceVolume = std::clamp(gain, 0.0f, 1.0f);
    if (voiceStream != nullptr && voice && !voice->fading) {
        SDL_SetAudioStreamGain(voiceStream, voiceVolume);
        voice->gain = voiceVolume;
    }
}

}  // namespace kxport::sound
