#include "kxport/sound/sound_system.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "clip_stream.h"
#include "device_watch.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"

namespace kxport::sound {
namespace {

using detail::fadeProgress;
using detail::isBusy;
using detail::sourceFormat;
using detail::wholeFrameBytes;

void destroyAndFree(SoundChannel& channel) {
    SDL_DestroyAudioStream(channel.stream);
    channel = SoundChannel{};
}

// As wholeFrameBytes, and 0 for a clip of no layout SDL can take.
int playableBytes(const SoundEffect& clip) {
    SDL_AudioFormat format;
    return sourceFormat(clip, format) ? wholeFrameBytes(clip, format) : 0;
}

constexpr const char* kStrayCallMessage = "sound system: call from another thread dropped";

// The device buffer, in sample frames at `rate`, that init asks SDL for.
// SDL's own choice, 1024 sample frames at 44.1 and 48 kHz (21 to 23 ms), runs
// dry whenever SDL's side of the device stalls for longer than that, which it
// does under CPU load; a larger buffer outlasts longer stalls, and a sound
// starts up to that much later after its command. Measured under a saturated
// CPU (scripts/measure_dropouts.sh; docs/sound.md, "Device buffer"): on
// PulseAudio, with the set-up's SDL patches, 2048 frames had no gap at 22 to
// 41 ms from command to sink, 1024 had gaps; on PipeWire, where the set-up's
// SDL mixes in PipeWire's real-time thread, 512 frames sounded 10 to 30 ms
// after the command with a rare gap (4 runs in 100), 1024 frames had none at
// twice that, 256 had gaps often (an SDL without that patch has gaps there at
// any buffer). Other drivers keep the 100 ms that outlasted PulseAudio's
// stalls before its patches. 0 when SDL is to choose.
long long deviceBufferFrames(int bufferMs, int rate) {
    if (bufferMs == kDeviceBufferPerDriver) {
        const char* driver = SDL_GetCurrentAudioDriver();
        if (driver != nullptr && std::strcmp(driver, "pulseaudio") == 0) return 2048;
        if (driver != nullptr && std::strcmp(driver, "pipewire") == 0) return 512;
        bufferMs = 100;
    }
    if (bufferMs <= 0) return 0;
    return (static_cast<long long>(rate) * std::min(bufferMs, 1000) + 999) / 1000;
}

// Opens the default playback device with the buffer deviceBufferFrames gives.
// It is asked of SDL through SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, set for the
// length of the open only, unless the application or the environment has set
// that hint: then its choice stands. (Set only that briefly, the hint is read
// by the opening thread alone: SDL keeps a per-thread copy of a hint it reads,
// and never frees the copies of threads it did not start, such as PulseAudio's
// main loop, which reads this hint whenever SDL audio starts and lists the
// devices.) A physical device that is already open keeps its buffer either way.
SDL_AudioDeviceID openPlaybackDevice(int bufferMs) {
    SDL_AudioSpec spec{};
    const int rate = SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr) && spec.freq > 0
                         ? spec.freq
                         : 48000;
    const long long frames = deviceBufferFrames(bufferMs, rate);
    if (frames <= 0 || SDL_GetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES) != nullptr) {
        return SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%lld", frames);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, text);
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    SDL_ResetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES);
    return device;
}

}  // namespace

SoundSystem::~SoundSystem() { release(); }

void SoundSystem::DeviceWatchDeleter::operator()(detail::DeviceWatch* watch) const noexcept { delete watch; }

bool SoundSystem::onOwnerThread() const {
    const SDL_ThreadID id = owner.load(std::memory_order_relaxed);
    if (id == 0 || id == SDL_GetCurrentThreadID()) return true;
    if (!strayCallLogged.exchange(true, std::memory_order_relaxed)) {
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s", kStrayCallMessage);
    }
    return false;
}

// SDL_Quit (or quitting the audio subsystem) since init has destroyed every
// stream and the device of this system. While the system is open it holds one
// reference to SDL audio, so the count reads 0 only when something quit audio
// as a whole: SDL_Quit, which resets every count, or an SDL_QuitSubSystem that
// gave back a reference its caller did not hold. Checked on every call, so it
// is the cheap part only.
bool SoundSystem::audioGone() const { return device != 0 && SDL_WasInit(SDL_INIT_AUDIO) == 0; }

// As audioGone, and also when audio was torn down and started again since init
// (SDL_Quit, then the application's own SDL_InitSubSystem): SDL never hands out
// a device id twice in a process, so a device of the old audio stays unknown to
// the new one. Asked at close only, where a wrong answer would destroy streams
// SDL already destroyed and give back a reference SDL_Quit already dropped.
bool SoundSystem::audioTornDown() const {
    if (!holdsAudio) return false;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return true;
    SDL_AudioSpec spec;
    return device != 0 && !SDL_GetAudioDeviceFormat(device, &spec, nullptr);
}

// After SDL_Quit: SDL has destroyed the streams and the device and dropped the
// system's reference to SDL audio with every other.
void SoundSystem::forgetHandles() {
    if (deviceWatch) deviceWatch->detach();
    dropVoice();
    voiceStream = nullptr;
    drainingStreams.clear();
    channels.clear();
    device = 0;
    holdsAudio = false;
    paused = false;
    clock.setHeld(false);
}

bool SoundSystem::init(const std::string& folder, const std::string& vitaBankPath, Failure* failure) {
    if (device != 0 && !onOwnerThread()) {
        return reportFailure(failure, FailureKind::wrongThread, nullptr, kStrayCallMessage);
    }
    owner.store(SDL_GetCurrentThreadID(), std::memory_order_relaxed);
    constexpr const char* kStartUpFailed = "sound system: start-up failed";
    try {
        return start(folder, vitaBankPath, failure);
    } catch (const std::bad_alloc&) {
        release();
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "sound system: start-up failed (exception)");
        return reportFailure(failure, FailureKind::outOfMemory, kStartUpFailed, kLoadOutOfMemory);
    } catch (...) {
        // A hook of the embedding application threw: the result is a bool, so
        // nothing may escape, and nothing may stay open.
        release();
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "sound system: start-up failed (exception)");
        return reportFailure(failure, FailureKind::unreadable, kStartUpFailed, "a hook of the application threw");
    }
}

// A start-up step's failure: the log line it has always written, "<what>:
// <SDL's reason>", and the same text in the caller's failure record.
bool SoundSystem::failStart(Failure* failure, FailureKind kind, const char* what) {
    Failure local;
    Failure* out = failure != nullptr ? failure : &local;
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", what, SDL_GetError());
    reportFailure(out, kind, what, SDL_GetError());
    release();
    SDL_SetError("%s", out->message);  // what release did in SDL is not the reason
    return false;
}

bool SoundSystem::start(const std::string& folder, const std::string& vitaBankPath, Failure* failure) {
    if (device != 0 || holdsAudio) release();
    effects.clear();
    effects.shrink_to_fit();

    if (!vitaBankPath.empty()) {
        if (!loadVitaBank(vitaBankPath, effects, failure)) return false;
    } else if (!loadSoundTable(folder, effects, failure)) {
        return false;
    }

    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return failStart(failure, FailureKind::noAudio, "no audio");
    holdsAudio = true;  // given back by release, whatever happens from here on
    device = openPlaybackDevice(deviceBufferMs);
    if (device == 0) return failStart(failure, FailureKind::noDevice, "no audio device");
    if (!clock.attach()) return failStart(failure, FailureKind::sdl, "audio lifecycle clock");
    if (!deviceWatch) deviceWatch.reset(new detail::DeviceWatch);
    deviceWatch->attach(device);  // without the watch a loss goes unheard; the sound still comes back
    channels.resize(kChannelCount);
    loadVoiceBanks(folder);
    return true;
}

void SoundSystem::close() {
    if (!onOwnerThread()) return;
    release();
}

void SoundSystem::release() {
    clock.detach();
    if (deviceWatch) deviceWatch->detach();
    if (audioTornDown()) {
        forgetHandles();
        return;
    }
    if (voiceStream != nullptr) {
        SDL_DestroyAudioStream(voiceStream);
        voiceStream = nullptr;
    }
    for (const DrainingStream& entry : drainingStreams) SDL_DestroyAudioStream(entry.stream);
    drainingStreams.clear();
    for (const SoundChannel& channel : channels) {
        if (channel.stream != nullptr) SDL_DestroyAudioStream(channel.stream);
    }
    channels.clear();
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    dropVoice();  // no stream is left to run the voice's callback
    paused = false;
    clock.setHeld(false);
    // The one reference that init took; SDL audio itself stops here only when
    // no one else (the application, another system) holds a reference.
    if (holdsAudio) {
        holdsAudio = false;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool SoundSystem::soundCommand(std::uint32_t word, Failure* failure) {
    // A stray thread's call sets SDL's error only when the caller asks why:
    // SDL keeps that text for a thread it did not start until the thread
    // calls SDL_CleanupTLS.
    if (!onOwnerThread()) {
        return failure != nullptr && reportFailure(failure, FailureKind::wrongThread, nullptr, kStrayCallMessage);
    }
    if (audioGone()) forgetHandles();
    const std::uint32_t index = word & command::kSoundMask;
    constexpr std::uint32_t kFadeBits = command::kFadeIn10 | command::kFadeIn20 | command::kFadeIn40 |
                                        command::kFadeOut10 | command::kFadeOut20 | command::kFadeOut40;
    if ((word & command::kStop) != 0) {
        stop(index);
    } else if ((word & kFadeBits) != 0) {
        fade(word, index);
    } else {
        return play(word, index, failure);
    }
    return true;
}

void SoundSystem::stop(std::uint32_t index) {
    for (SoundChannel& channel : channels) {
        if (channel.stream != nullptr && channel.sound == static_cast<std::int32_t>(index)) destroyAndFree(channel);
    }
}

void SoundSystem::fade(std::uint32_t word, std::uint32_t index) {
    using namespace command;
    std::int32_t units = 0;
    bool in = false;
    if ((word & kFadeOut10) != 0) {
        units = 10;
    } else if ((word & kFadeOut20) != 0) {
        units = 20;
    } else if ((word & kFadeOut40) != 0) {
        units = 40;
    } else {
        in = true;
        units = (word & kFadeIn10) != 0 ? 10 : (word & kFadeIn20) != 0 ? 20 : 40;
    }
    for (SoundChannel& channel : channels) {
        if (channel.stream == nullptr || channel.sound != static_cast<std::int32_t>(index)) continue;
        channel.fadeIn = in;
        channel.fadeStartMs = clock.nowMs();
        channel.fadeMs = units * kFadeUnitMs;
        if (in) SDL_SetAudioStreamGain(channel.stream, 0.0f);
    }
}

bool SoundSystem::play(std::uint32_t word, std::uint32_t index, Failure* failure) {
    if (device == 0) return reportFailure(failure, FailureKind::noDevice, nullptr, "sound system not open");
    if (index >= effects.size()) return reportFailure(failure, FailureKind::unreadable, nullptr, "no such sound");
    const SoundEffect& clip = effects[index];
    SDL_AudioSpec spec;
    const int bytes = sourceFormat(clip, spec.format) ? wholeFrameBytes(clip, spec.format) : 0;
    if (bytes == 0) return reportFailure(failure, FailureKind::badData, nullptr, "no playable samples");
    spec.channels = clip.channelCount;
    spec.freq = clip.sampleRate;

    const auto slot = std::find_if(channels.begin(), channels.end(),
                                   [](const SoundChannel& channel) { return channel.stream == nullptr; });
    if (slot == channels.end()) return reportFailure(failure, FailureKind::overBudget, nullptr, "all 16 channels busy");
    SoundChannel& channel = *slot;
    channel.stream = SDL_CreateAudioStream(&spec, nullptr);
    if (channel.stream == nullptr || !SDL_BindAudioStream(device, channel.stream)) {
        char reason[Failure::kMessageCapacity];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        destroyAndFree(channel);
        return reportFailure(failure, FailureKind::sdl, nullptr, reason);
    }
    channel.sound = static_cast<std::int32_t>(index);
    channel.loop = (word & command::kLoop) != 0;
    const bool listed = std::find(category1Sounds.begin(), category1Sounds.end(), channel.sound) !=
                        category1Sounds.end();
    channel.category = (word & command::kCategory1) != 0 || listed ? 1 : 0;
    SDL_SetAudioStreamGain(channel.stream, volumes[channel.category]);
    SDL_PutAudioStreamData(channel.stream, clip.samples.data(), bytes);
    if (!channel.loop) SDL_FlushAudioStream(channel.stream);
    return true;
}

void SoundSystem::update() {
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    for (SoundChannel& channel : channels) {
        if (channel.stream == nullptr) continue;
        if (channel.fadeMs > 0) {
            const float x = fadeProgress(clock.nowMs(), channel.fadeStartMs, channel.fadeMs);
            if (!channel.fadeIn && x == 1.0f) {
                destroyAndFree(channel);
                continue;
            }
            const float volume = volumes[channel.category];
            SDL_SetAudioStreamGain(channel.stream, channel.fadeIn ? volume * x : volume * (1.0f - x));
            if (x == 1.0f) channel.fadeMs = 0;
        }
        const int queued = SDL_GetAudioStreamQueued(channel.stream);
        if (channel.loop) {
            const auto sound = static_cast<std::size_t>(channel.sound);
            if (sound < effects.size()) {
                const int bytes = playableBytes(effects[sound]);
                if (queued < bytes) SDL_PutAudioStreamData(channel.stream, effects[sound].samples.data(), bytes);
            }
        } else if (queued <= 0 && SDL_GetAudioStreamAvailable(channel.stream) <= 0) {
            destroyAndFree(channel);
        }
    }

    updateVoice();
    noteDeviceChange();

    const auto drained = std::remove_if(drainingStreams.begin(), drainingStreams.end(), [](const DrainingStream& entry) {
        if (isBusy(entry.stream)) return false;
        SDL_DestroyAudioStream(entry.stream);
        return true;
    });
    drainingStreams.erase(drained, drainingStreams.end());
}

void SoundSystem::noteDeviceChange() {
    if (!deviceWatch) return;
    switch (deviceWatch->poll()) {
        case detail::DeviceWatch::Change::lost:
            SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "sound system: audio device lost");
            break;
        case detail::DeviceWatch::Change::back:
            SDL_LogInfo(SDL_LOG_CATEGORY_AUDIO, "sound system: audio device back");
            break;
        case detail::DeviceWatch::Change::none:
            break;
    }
}

bool SoundSystem::deviceLost() const { return deviceWatch && deviceWatch->isLost() && onOwnerThread(); }

void SoundSystem::pause() {
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    if (device == 0 || paused) return;
    SDL_PauseAudioDevice(device);  // a device SDL has lost stays paused when it comes back
    clock.setHeld(true);
    paused = true;
}

void SoundSystem::resume() {
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    if (device == 0 || !paused) return;
    SDL_ResumeAudioDevice(device);
    clock.setHeld(false);
    paused = false;
}

bool SoundSystem::isPaused() const { return paused && onOwnerThread(); }

void SoundSystem::setVolume(int category, float gain) {
    if (category < 0 || category >= static_cast<int>(volumes.size()) || std::isnan(gain)) return;
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    volumes[static_cast<std::size_t>(category)] = std::clamp(gain, 0.0f, 1.0f);
    for (const SoundChannel& channel : channels) {
        if (channel.stream != nullptr && channel.category == category && channel.fadeMs == 0) {
            SDL_SetAudioStreamGain(channel.stream, volumes[static_cast<std::size_t>(category)]);
        }
    }
}

std::uint32_t SoundSystem::activeCount() const {
    if (!onOwnerThread() || audioGone()) return 0;
    // A voice fed from its callback has nothing queued until SDL first asks.
    std::uint32_t count = voiceStream != nullptr && (isBusy(voiceStream) || voicePlaying()) ? 1 : 0;
    for (const SoundChannel& channel : channels) {
        if (channel.stream != nullptr && channel.category == 1 && isBusy(channel.stream)) ++count;
    }
    return count;
}

}  // namespace kxport::sound
