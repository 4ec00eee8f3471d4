// Voice clips. A clip's head is read and judged first, then its bytes once;
// the voice is fed from SDL's audio thread through its stream's get callback,
// which hands over just what the device asks for: an AT9 clip decoded a
// superframe at a time by the voice library's At9Source, a CAF clip from its
// samples. What a clip is, and why it is refused, is the voice library's
// word too (kxport/voice/voice_clip.h), as it is kxsound's. So a clip of minutes starts at once, plays on however late the game
// thread's next update comes, and a stop or a cut-off can fade out from the
// very sample the device will take next.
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
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/sdl_file.h"
#include "kxport/voice/voice_clip.h"

namespace kxport::sound {
namespace {

constexpr const char* kVoiceNotOpen = "sound system not open";
constexpr const char* kVoiceNoSuchBank = "no such voice bank";
constexpr const char* kVoiceNoSuchClip = "no such voice clip";
constexpr const char* kVoiceShortRead = "voice clip cut short";
constexpr const char* kVoiceCafFormat = "CAF sample format not playable";
constexpr const char* kVoiceWrongThread = "call from another thread";

// What playVoice reads of a clip before judging it: an AT9 head (RIFF header,
// fmt, fact, smpl, the data chunk's header) takes under 200 bytes.
constexpr std::size_t kHeadBytes = 512;
// The most bytes one SDL_PutAudioStreamData hands over, and the room for the
// end fade's scaled copy. SDL copies a put of 64 KiB or more into memory of
// its own; smaller ones go straight into its pooled queue.
constexpr std::size_t kPutBytes = 16384;
// Encoder delays up to this many superframes are decoded through, as a decoding
// from the start would; longer ones are skipped (playVoice in the header).
constexpr std::size_t kDecodedDelaySuperframes = 64;
// More than SDL's resampler keeps back as look-ahead (Feed::onRequest).
constexpr std::uint64_t kStartLeadFrames = 16;

using detail::heldGain;
using detail::isBusy;
using detail::sourceFormat;

// Multiplies sample frame i of `frames` (in `format`) by (fade - done - i - 1)
// / fade: the part of a linear fall to 0 over `fade` frames that starts
// `done` frames in.
void scaleFrames(std::uint8_t* data, SDL_AudioFormat format, int channels, std::size_t frames, std::uint64_t fade,
                 std::uint64_t done) {
    const auto width = static_cast<std::size_t>(SDL_AUDIO_BYTESIZE(format));
    const bool big = SDL_AUDIO_ISBIGENDIAN(format);
    const bool isFloat = SDL_AUDIO_ISFLOAT(format);
    const auto bits = static_cast<unsigned>(width * 8);
    for (std::size_t i = 0; i < frames; ++i) {
        const double gain = static_cast<double>(fade - done - i - 1) / static_cast<double>(fade);
        for (int c = 0; c < channels; ++c, data += width) {
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < width; ++b) word |= std::uint32_t{data[big ? width - 1 - b : b]} << (8 * b);
            if (isFloat) {
                float value;
                std::memcpy(&value, &word, sizeof value);
                value = static_cast<float>(value * gain);
                std::memcpy(&word, &value, sizeof word);
            } else {
                // Sign-extend, scale, round; the result never outgrows the width.
                const std::int64_t value = bits < 32 ? static_cast<std::int64_t>(word ^ (1u << (bits - 1))) - (std::int64_t{1} << (bits - 1))
                                                     : static_cast<std::int32_t>(word);
                word = static_cast<std::uint32_t>(std::llround(static_cast<double>(value) * gain));
            }
            for (std::size_t b = 0; b < width; ++b) data[big ? width - 1 - b : b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
}

// Holds a voice stream's lock for a scope; a null stream is not locked (its
// feed is then touched by no other thread).
class StreamLock {
public:
    explicit StreamLock(SDL_AudioStream* stream) : stream_(stream) {
        if (stream_ != nullptr) SDL_LockAudioStream(stream_);
    }
    ~StreamLock() {
        if (stream_ != nullptr) SDL_UnlockAudioStream(stream_);
    }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    SDL_AudioStream* stream_;
};

// Where a voice stands. Written by the game thread and, while the stream
// carries the get callback, by the callback (feeding -> fed, feeding ->
// brokenOff), always under the stream's lock.
enum class VoiceState : std::uint8_t {
    idle,             // no voice in this slot (never started, or refused)
    feeding,          // on its stream; the callback hands over what the device asks
    fed,              // every sample handed over (to the end, or to a stop's end fade)
    brokenOff,        // a superframe did not decode: fed up to it; not yet logged
    brokenOffLogged,  // the same, and its warning is logged
};

bool endedEarly(VoiceState state) { return state == VoiceState::brokenOff || state == VoiceState::brokenOffLogged; }

// One voice's source and how far it has been handed to its stream.
struct Feed {
    std::vector<std::uint8_t> bytes;  // an AT9 clip as read; empty for CAF
    VoiceClip clip;                   // its codec and header; a CAF clip's samples
    At9Source at9;                    // the decoder, kept from voice to voice
    int bank = 0;
    std::uint32_t number = 0;
    SDL_AudioSpec spec{};  // the stream's input
    std::size_t frameBytes = 0;
    std::uint64_t lengthFrames = 0;

    VoiceState state = VoiceState::idle;
    const std::uint8_t* pending = nullptr;  // staged frames, not yet handed over
    std::size_t pendingFrames = 0;
    bool drained = false;         // nothing is left to stage
    std::uint64_t putFrames = 0;  // frames handed to the stream
    std::array<std::uint8_t, kPutBytes> scratch{};

    // Gives back what a refused play made: the clip's memory and the decoder.
    void releaseAll() {
        at9.release();
        std::vector<std::uint8_t>().swap(bytes);
        clip = VoiceClip{};
        state = VoiceState::idle;
    }

    // "voice <bank>/<clip>", the subject of the voice's messages.
    void subject(char (&out)[32]) const { SDL_snprintf(out, sizeof out, "voice %d/%u", bank, number); }

    // At the voice's start: nothing handed over, the decoder at the clip's start.
    void rewind() {
        state = VoiceState::feeding;
        pending = nullptr;
        pendingFrames = 0;
        drained = false;
        putFrames = 0;
        if (clip.codec == VoiceCodec::at9) at9.rewind(kDecodedDelaySuperframes);
    }

    // Decodes one superframe of an AT9 clip and stages what it holds after
    // the delay; one that does not decode breaks the voice off.
    void stageSuperframe() {
        const short* samples = nullptr;
        const At9Source::Step step = at9.next(samples, pendingFrames);
        pending = reinterpret_cast<const std::uint8_t*>(samples);
        drained = step != At9Source::Step::samples || at9.framesLeft() == 0;
        if (step == At9Source::Step::broken) state = VoiceState::brokenOff;
    }

    // Stages the next frames; false when none are left (the end, or a
    // superframe that does not decode).
    bool stage() {
        while (pendingFrames == 0 && !drained) {
            if (clip.codec == VoiceCodec::at9) {
                stageSuperframe();
                continue;
            }
            pending = clip.caf.samples.data();
            pendingFrames = static_cast<std::size_t>(lengthFrames);
            drained = true;
        }
        return pendingFrames > 0;
    }

    // Hands over up to `wanted` frames, each scaled for the end fade when
    // `fade` is not 0 (frame k of the fade at (fade - k - 1) / fade); after
    // the last frame the stream is flushed, so SDL plays it out.
    void put(SDL_AudioStream* stream, std::uint64_t wanted, std::uint64_t fade = 0) {
        std::uint64_t done = 0;
        while (done < wanted && (pendingFrames > 0 || stage())) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({wanted - done, pendingFrames, kPutBytes / frameBytes}));
            const std::uint8_t* from = pending;
            if (fade != 0) {
                std::memcpy(scratch.data(), pending, n * frameBytes);
                scaleFrames(scratch.data(), spec.format, spec.channels, n, fade, done);
                from = scratch.data();
            }
            SDL_PutAudioStreamData(stream, from, static_cast<int>(n * frameBytes));
            pending += n * frameBytes;
            pendingFrames -= n;
            putFrames += n;
            done += n;
        }
        if (pendingFrames == 0 && drained) {
            SDL_FlushAudioStream(stream);
            if (state == VoiceState::feeding) state = VoiceState::fed;
        }
    }

    // The end of a stop or cut-off, under the stream's lock with the callback
    // gone: the next kVoiceEndFadeMs of the voice, falling to silence.
    void putEndFade(SDL_AudioStream* stream) {
        if (state != VoiceState::feeding) return;
        const std::uint64_t fade = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(spec.freq) * kVoiceEndFadeMs / 1000);
        put(stream, fade, fade);
        SDL_FlushAudioStream(stream);
        if (state == VoiceState::feeding) state = VoiceState::fed;
    }

    // SDL's get callback, on the audio thread with the stream locked:
    // `additional` bytes of the input format are wanted now.
    // SDL asks for what its resampler turns into the output wanted, but on an
    // empty stream leaves out the few frames it keeps back as look-ahead
    // (SDL 3.2: 7), so the first take would come up short and leave a gap:
    // the first request is served kStartLeadFrames more.
    static void SDLCALL onRequest(void* data, SDL_AudioStream* stream, int additional, int) {
        auto& feed = *static_cast<Feed*>(data);
        if (additional <= 0 || feed.state != VoiceState::feeding) return;
        const std::uint64_t lead = feed.putFrames == 0 ? kStartLeadFrames : 0;
        feed.put(stream, (static_cast<std::uint64_t>(additional) + feed.frameBytes - 1) / feed.frameBytes + lead);
    }
};

}  // namespace

// The two voice slots: the voice started last and a spare that the next play
// reads into, so that a refused play leaves the playing voice alone. Besides
// the slots' states, only a clock fade-out (fadeMs, 0 = none) and the gain
// last handed to the stream.
struct SoundSystem::VoicePlayer {
    std::array<Feed, 2> feeds;
    std::size_t current = 0;  // feeds[current]: the voice started last
    float gain = -1.0f;       // the gain last handed to the stream
    std::uint64_t fadeStartMs = 0;
    std::int32_t fadeMs = 0;  // a stopVoice(ms) fade in progress; 0 = none

    Feed& playing() { return feeds[current]; }
    const Feed& playing() const { return feeds[current]; }
    Feed& spare() { return feeds[1 - current]; }
};

void SoundSystem::VoicePlayerDeleter::operator()(VoicePlayer* player) const noexcept { delete player; }

namespace {

// A voice clip in its container.
struct ClipSource {
    const char* path = nullptr;
    std::int64_t at = 0;  // the clip's first byte in the container
    std::uint32_t size = 0;
};

// The container, open, and the clip's head read from it.
struct ClipFile {
    detail::SdlFile io;
    std::array<std::uint8_t, kHeadBytes> head;
    std::size_t got = 0;
};

bool refuse(Failure* out, FailureKind kind, const char* path, const char* reason) {
    return reportFailure(out, kind, path, reason);
}

// Finds clip `clip` of bank `bank` in the system's voice indexes.
bool locateClip(const SoundSystem& system, int bank, std::uint32_t clip, ClipSource& source, Failure* out) {
    if (system.device == 0) return refuse(out, FailureKind::noDevice, nullptr, kVoiceNotOpen);
    if (bank != 0 && bank != 1) return refuse(out, FailureKind::unreadable, nullptr, kVoiceNoSuchBank);
    const auto b = static_cast<std::size_t>(bank);
    source.path = system.voicePaths[b].c_str();
    if (clip >= system.voiceBanks[b].size()) return refuse(out, FailureKind::unreadable, source.path, kVoiceNoSuchClip);
    const VoiceEntry entry = system.voiceBanks[b][clip];
    source.at = system.voiceOffsets[b] + static_cast<std::int64_t>(entry.offset);
    source.size = entry.size;
    if (entry.size == 0) return refuse(out, FailureKind::badData, source.path, kVoiceEmptyClip);
    return true;
}

// Opens the container and reads the clip's head (min(size, kHeadBytes)
// bytes), then judges it: over the budget, not in the container, neither AT9
// nor CAF, or an AT9 head that breaks a rule is refused before anything is
// allocated.
bool readHead(const ClipSource& source, ClipFile& file, Failure* out) {
    file.io.reset(SDL_IOFromFile(source.path, "rb"));
    if (!file.io) return refuse(out, FailureKind::unreadable, source.path, kVoiceCannotOpen);
    if (source.size > loadBudget()) return refuse(out, FailureKind::overBudget, source.path, kLoadOverBudget);
    const Sint64 fileSize = SDL_GetIOSize(file.io.get());
    if (fileSize >= 0 && source.at + static_cast<std::int64_t>(source.size) > fileSize) {
        return refuse(out, FailureKind::unreadable, source.path, kVoiceShortRead);
    }
    file.got = std::min<std::size_t>(source.size, kHeadBytes);
    if (SDL_SeekIO(file.io.get(), source.at, SDL_IO_SEEK_SET) < 0 ||
        !detail::readExactly(file.io.get(), file.head.data(), file.got)) {
        return refuse(out, FailureKind::unreadable, source.path, kVoiceShortRead);
    }
    Failure judged;
    if (recogniseVoiceHead(file.head.data(), file.got, source.size, &judged) == VoiceCodec::none) {
        return refuse(out, judged.kind, source.path, judged.reason());
    }
    return true;
}

// The rest of the clip after its head, into feed.bytes.
bool readRest(const ClipSource& source, ClipFile& file, Feed& feed, Failure* out) {
    try {
        feed.bytes.resize(source.size);
    } catch (const std::bad_alloc&) {
        return refuse(out, FailureKind::outOfMemory, source.path, kLoadOutOfMemory);
    }
    std::memcpy(feed.bytes.data(), file.head.data(), file.got);
    if (!detail::readExactly(file.io.get(), feed.bytes.data() + file.got, source.size - file.got)) {
        return refuse(out, FailureKind::unreadable, source.path, kVoiceShortRead);
    }
    file.io.reset();
    return true;
}

// A CAF clip plays from its samples, in a format SDL takes as it is.
bool prepareCaf(Feed& feed, const char* path, Failure* out) {
    std::vector<std::uint8_t>().swap(feed.bytes);
    const SoundEffect& caf = feed.clip.caf;
    SDL_AudioSpec& spec = feed.spec;
    if (!sourceFormat(caf, spec.format) || caf.channelCount <= 0 || caf.sampleRate <= 0) {
        return refuse(out, FailureKind::badData, path, kVoiceCafFormat);
    }
    spec.channels = caf.channelCount;
    spec.freq = caf.sampleRate;
    feed.frameBytes = static_cast<std::size_t>(SDL_AUDIO_BYTESIZE(spec.format)) * static_cast<std::size_t>(spec.channels);
    feed.lengthFrames = static_cast<std::size_t>(detail::wholeFrameBytes(caf, spec.format)) / feed.frameBytes;
    return true;
}

// Makes the read clip ready to feed: its format, its decoder (AT9), its length.
bool prepareFeed(Feed& feed, const char* path, Failure* out) {
    Failure reason;
    if (!recogniseVoiceClip(feed.bytes.data(), feed.bytes.size(), feed.clip, &reason)) {
        return refuse(out, reason.kind, path, reason.reason());
    }
    if (feed.clip.codec == VoiceCodec::caf) return prepareCaf(feed, path, out);
    const At9Stream& at9 = feed.clip.at9;
    if (!feed.at9.open(feed.bytes.data(), at9, &reason)) return refuse(out, reason.kind, path, reason.reason());
    feed.spec.format = SDL_AUDIO_S16;
    feed.spec.channels = at9.channels;
    feed.spec.freq = at9.sampleRate;
    feed.frameBytes = sizeof(short) * static_cast<std::size_t>(at9.channels);
    feed.lengthFrames = at9.sampleCount;
    return true;
}

// Sets the feed at the voice's start and, for AT9, decodes its first
// superframe, so that a clip that cannot start is refused here.
bool primeFeed(Feed& feed, Failure* out) {
    feed.rewind();
    if (feed.clip.codec != VoiceCodec::at9) return true;
    feed.stageSuperframe();
    if (feed.state != VoiceState::brokenOff) return true;
    char subject[32];
    char reason[64];
    feed.subject(subject);
    brokenSuperframeReason(feed.at9.brokenSuperframe(), reason, sizeof reason);
    feed.state = VoiceState::idle;
    return refuse(out, FailureKind::badData, subject, reason);
}

}  // namespace

bool SoundSystem::playVoice(int bank, std::uint32_t clip, Failure* failure) {
    Failure local;
    Failure* out = failure != nullptr ? failure : &local;
    if (!onOwnerThread()) return reportFailure(out, FailureKind::wrongThread, nullptr, kVoiceWrongThread);
    if (audioGone()) forgetHandles();
    ClipSource source;
    ClipFile file;
    const bool started = locateClip(*this, bank, clip, source, out) && readHead(source, file, out) &&
                         makeVoiceRoom(source.path, out) && readRest(source, file, voice->spare(), out) &&
                         prepareFeed(voice->spare(), source.path, out) && startVoice(bank, clip, out);
    if (started) return true;
    if (voice) voice->spare().releaseAll();
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "voice: %s", out->message);
    return false;
}

// The voice player's fixed state at the first play, and room for the playing
// voice's and this voice's draining entries, so that retiring either (in
// update too) never allocates.
bool SoundSystem::makeVoiceRoom(const char* path, Failure* out) {
    try {
        if (!voice) voice.reset(new VoicePlayer);
        drainingStreams.reserve(drainingStreams.size() + 2);
    } catch (const std::bad_alloc&) {
        return reportFailure(out, FailureKind::outOfMemory, path, kLoadOutOfMemory);
    }
    return true;
}

// Starts the prepared spare feed on a new stream, its first superframe decoded
// before the stream is bound, then hands the voice over to it.
bool SoundSystem::startVoice(int bank, std::uint32_t clip, Failure* out) {
    Feed& feed = voice->spare();
    feed.bank = bank;
    feed.number = clip;
    if (!primeFeed(feed, out)) return false;
    SDL_AudioStream* stream = SDL_CreateAudioStream(&feed.spec, nullptr);
    const float gain = heldGain(voiceVolume);
    if (stream == nullptr || !SDL_SetAudioStreamGetCallback(stream, &Feed::onRequest, &feed) ||
        !SDL_SetAudioStreamGain(stream, gain) || !SDL_BindAudioStream(device, stream)) {
        char reason[Failure::kMessageCapacity];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        SDL_DestroyAudioStream(stream);
        feed.state = VoiceState::idle;
        return reportFailure(out, FailureKind::sdl, voicePaths[static_cast<std::size_t>(bank)].c_str(), reason);
    }
    handOverVoice(stream, gain);
    return true;
}

// The voice that was playing is cut off and the spare becomes the voice.
void SoundSystem::handOverVoice(SDL_AudioStream* stream, float gain) {
    retireVoice();
    voice->current = 1 - voice->current;
    voice->fadeMs = 0;
    voice->gain = gain;
    voiceStream = stream;
}

// Logs, once per voice, that the current voice ended early.
void SoundSystem::noteEndedEarly() {
    if (!voice) return;
    Feed& feed = voice->playing();
    {
        const StreamLock lock(voiceStream);
        if (feed.state != VoiceState::brokenOff) return;
        feed.state = VoiceState::brokenOffLogged;
    }
    char subject[32];
    char reason[64];
    feed.subject(subject);
    brokenSuperframeReason(feed.at9.brokenSuperframe(), reason, sizeof reason);
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s; the voice ends", subject, reason);
}

// Cuts the voice off: the callback is taken from its stream and what follows
// the last sample handed over fades out over kVoiceEndFadeMs, then the stream
// drains in drainingStreams (room reserved by playVoice).
void SoundSystem::retireVoice() {
    if (voiceStream == nullptr) return;
    std::int32_t key = 0;
    if (voice) {
        Feed& feed = voice->playing();
        {
            const StreamLock lock(voiceStream);
            SDL_SetAudioStreamGetCallback(voiceStream, nullptr, nullptr);
            feed.putEndFade(voiceStream);
        }
        noteEndedEarly();
        key = static_cast<std::int32_t>((static_cast<std::uint32_t>(feed.bank) << 16) | feed.number);
        voice->fadeMs = 0;
    }
    drainingStreams.push_back(DrainingStream{key, voiceStream});
    voiceStream = nullptr;
}

// The streams are gone (close, SDL_Quit): no callback can run, so the decoders
// go too.
void SoundSystem::dropVoice() {
    if (!voice) return;
    for (Feed& feed : voice->feeds) {
        feed.at9.release();
        if (feed.state == VoiceState::feeding) feed.state = VoiceState::fed;
    }
    voice->fadeMs = 0;
}

void SoundSystem::updateVoice() {
    if (!voice || voiceStream == nullptr) return;
    VoicePlayer& v = *voice;
    float gain = heldGain(voiceVolume);
    if (v.fadeMs > 0) {
        const float x = detail::fadeProgress(clock.nowMs(), v.fadeStartMs, v.fadeMs);
        if (x == 1.0f) {
            retireVoice();
            return;
        }
        gain *= 1.0f - x;
    }
    if (gain != v.gain) {
        SDL_SetAudioStreamGain(voiceStream, gain);
        v.gain = gain;
    }
    noteEndedEarly();
    if (!voicePlaying()) {
        SDL_DestroyAudioStream(voiceStream);
        voiceStream = nullptr;
    }
}

bool SoundSystem::voicePlaying() const {
    if (!onOwnerThread() || audioGone() || !voice || voiceStream == nullptr) return false;
    const StreamLock lock(voiceStream);
    return voice->playing().state == VoiceState::feeding || isBusy(voiceStream);
}

double SoundSystem::voiceSeconds() const {
    if (!voicePlaying()) return 0.0;
    const Feed& feed = voice->playing();
    const StreamLock lock(voiceStream);
    const auto queued = static_cast<std::uint64_t>(std::max(SDL_GetAudioStreamQueued(voiceStream), 0)) / feed.frameBytes;
    const std::uint64_t taken = feed.putFrames > queued ? feed.putFrames - queued : 0;
    return static_cast<double>(taken) / feed.spec.freq;
}

double SoundSystem::voiceLengthSeconds() const {
    if (!voicePlaying()) return 0.0;
    const Feed& feed = voice->playing();
    return static_cast<double>(feed.lengthFrames) / feed.spec.freq;
}

bool SoundSystem::voiceEndedEarly(Failure* failure) const {
    if (!onOwnerThread() || !voice) return false;
    const Feed& feed = voice->playing();
    {
        // After SDL_Quit the stream is gone, and with it the callback.
        const StreamLock lock(audioGone() ? nullptr : voiceStream);
        if (!endedEarly(feed.state)) return false;
    }
    char subject[32];
    char reason[64];
    feed.subject(subject);
    brokenSuperframeReason(feed.at9.brokenSuperframe(), reason, sizeof reason);
    reportFailure(failure, FailureKind::badData, subject, reason);
    return true;
}

void SoundSystem::stopVoice() {
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    retireVoice();
}

void SoundSystem::stopVoice(int fadeMs) {
    if (fadeMs <= 0) {
        stopVoice();
        return;
    }
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    if (voiceStream == nullptr || !voice) return;
    voice->fadeStartMs = clock.nowMs();
    voice->fadeMs = fadeMs;
}

void SoundSystem::setVoiceVolume(float gain) {
    if (std::isnan(gain)) return;
    if (!onOwnerThread()) return;
    if (audioGone()) forgetHandles();
    voiceVolume = heldGain(gain);
    if (voiceStream != nullptr && voice && voice->fadeMs == 0) {
        SDL_SetAudioStreamGain(voiceStream, voiceVolume);
        voice->gain = voiceVolume;
    }
}

}  // namespace kxport::sound
