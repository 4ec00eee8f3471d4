// Voice clips. A clip's head is read and judged first, then its bytes once;
// the voice is fed from SDL's audio thread through its stream's get callback,
// which hands over just what the device asks for: an AT9 clip decoded a
// superframe at a time through the ATRAC9 entry points, a CAF clip from its
// samples. So a clip of minutes starts at once, plays on however late the game
// thread's next update comes, and a stop or a cut-off can fade out from the
// very sample the device will take next.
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
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/sound_data/caf_clip.h"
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

using detail::isBusy;
using detail::sourceFormat;

bool startsWith(const std::uint8_t* bytes, std::size_t length, const char (&tag)[5]) {
    return length >= 4 && std::memcmp(bytes, tag, 4) == 0;
}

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

// One voice's source and how far it has been handed to its stream. While the
// stream carries the get callback, everything below `lengthFrames` is touched
// only under the stream's lock.
struct Feed {
    enum class State : std::uint8_t { idle, feeding, fed };

    std::vector<std::uint8_t> bytes;  // an AT9 clip as read; empty for CAF
    SoundEffect caf;                  // a CAF clip's samples
    At9Stream at9;
    bool isAt9 = false;
    void* decoder = nullptr;  // ATRAC9 handle, kept from voice to voice
    int bank = 0;
    std::uint32_t clip = 0;
    SDL_AudioSpec spec{};  // the stream's input
    std::size_t frameBytes = 0;
    std::uint64_t lengthFrames = 0;
    int framesInSuperframe = 0;
    int frameSamples = 0;  // per channel

    State state = State::idle;
    const std::uint8_t* pending = nullptr;  // staged frames, not yet handed over
    std::size_t pendingFrames = 0;
    std::uint64_t toStage = 0;  // frames still to stage
    std::uint64_t putFrames = 0;  // frames handed to the stream
    std::size_t nextSuperframe = 0;
    std::uint32_t toSkip = 0;  // encoder delay still to drop, per channel
    std::size_t cafFrame = 0;  // next CAF frame to stage
    bool endedEarly = false;   // a superframe of this voice did not decode
    Failure fault;             // why, when endedEarly
    std::array<short, kMaxSuperframeSamples> pcm{};
    std::array<std::uint8_t, kPutBytes> scratch{};

    void releaseDecoder() {
#if KX_SOUND_ATRAC9
        Atrac9ReleaseHandle(decoder);
#endif
        decoder = nullptr;
    }
    // Gives back what a refused play made: the clip's memory and the decoder.
    void releaseAll() {
        releaseDecoder();
        std::vector<std::uint8_t>().swap(bytes);
        caf = SoundEffect{};
        state = State::idle;
    }

    void recordFailure(std::size_t superframe) {
        endedEarly = true;
        fault.kind = FailureKind::badData;
        // %u, not %zu: MinGW checks SDL's formats against the old Microsoft
        // rules. A clip's superframes number far below 2^32.
        SDL_snprintf(fault.message, sizeof fault.message, "voice %d/%u: superframe %u does not decode", bank, clip,
                     static_cast<unsigned>(superframe));
    }

    // Decodes superframe nextSuperframe into pcm and stages what it holds
    // after the delay. False when it does not decode (recorded).
    bool decodeNext() {
        if (nextSuperframe >= at9.superframeCount()) {
            toStage = 0;
            return true;
        }
#if KX_SOUND_ATRAC9
        const std::uint8_t* at = bytes.data() + at9.dataOffset + nextSuperframe * at9.superframeBytes;
        const auto frameCount = static_cast<std::size_t>(frameSamples) * static_cast<std::size_t>(spec.channels);
        for (int f = 0; f < framesInSuperframe; ++f) {
            int used = 0;
            if (Atrac9Decode(decoder, at, pcm.data() + static_cast<std::size_t>(f) * frameCount, &used) != 0) {
                recordFailure(nextSuperframe);
                toStage = 0;
                return false;
            }
            at += used;
        }
#endif
        ++nextSuperframe;
        const std::uint32_t samples = at9.samplesPerSuperframe;
        const std::uint32_t start = std::min(toSkip, samples);
        toSkip -= start;
        const auto count = std::min<std::uint64_t>(samples - start, toStage);
        pending = reinterpret_cast<const std::uint8_t*>(pcm.data() + static_cast<std::size_t>(start) * static_cast<std::size_t>(spec.channels));
        pendingFrames = static_cast<std::size_t>(count);
        toStage -= count;
        return true;
    }

    // Stages the next frames; false when none are left (the end, or a
    // superframe that does not decode).
    bool stage() {
        while (pendingFrames == 0 && toStage > 0) {
            if (!isAt9) {
                pending = caf.samples.data() + cafFrame * frameBytes;
                pendingFrames = static_cast<std::size_t>(toStage);
                cafFrame += pendingFrames;
                toStage = 0;
            } else if (!decodeNext()) {
                return false;
            }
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
        if (pendingFrames == 0 && toStage == 0) {
            SDL_FlushAudioStream(stream);
            state = State::fed;
        }
    }

    // The end of a stop or cut-off, under the stream's lock with the callback
    // gone: the next kVoiceEndFadeMs of the voice, falling to silence.
    void putEndFade(SDL_AudioStream* stream) {
        if (state != State::feeding) return;
        const std::uint64_t fade = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(spec.freq) * kVoiceEndFadeMs / 1000);
        put(stream, fade, fade);
        SDL_FlushAudioStream(stream);
        state = State::fed;
    }

    // SDL's get callback, on the audio thread with the stream locked:
    // `additional` bytes of the input format are wanted now.
    // SDL asks for what its resampler turns into the output wanted, but on an
    // empty stream leaves out the few frames it keeps back as look-ahead
    // (SDL 3.2: 7), so the first take would come up short and leave a gap:
    // the first request is served kStartLeadFrames more.
    static void SDLCALL onRequest(void* data, SDL_AudioStream* stream, int additional, int) {
        auto& feed = *static_cast<Feed*>(data);
        if (additional <= 0 || feed.state != State::feeding) return;
        const std::uint64_t lead = feed.putFrames == 0 ? kStartLeadFrames : 0;
        feed.put(stream, (static_cast<std::uint64_t>(additional) + feed.frameBytes - 1) / feed.frameBytes + lead);
    }
};

}  // namespace

struct SoundSystem::VoicePlayer {
    std::array<Feed, 2> feeds;
    std::size_t current = 0;  // feeds[current]: the voice started last
    bool started = false;     // some voice has started
    bool warned = false;      // the current voice's early end has been logged
    float gain = -1.0f;       // the gain last handed to the stream
    bool fading = false;
    std::uint64_t fadeStartMs = 0;
    std::int32_t fadeMs = 0;

    Feed& playing() { return feeds[current]; }
    const Feed& playing() const { return feeds[current]; }
};

void SoundSystem::VoicePlayerDeleter::operator()(VoicePlayer* player) const noexcept {
    if (player == nullptr) return;
    for (Feed& feed : player->feeds) feed.releaseDecoder();
    delete player;
}

namespace {

struct ClipSource {
    const char* path;
    std::int64_t at;  // the clip's first byte in the container
    std::uint32_t size;
};

// The refusal of a play: kind and reason ("<path>: <reason>" when a path is given).
struct Refusal {
    FailureKind kind = FailureKind::none;
    const char* subject = nullptr;
    const char* reason = nullptr;
};

// Reads the clip's head into `head` (min(size, kHeadBytes) bytes) and judges
// it: over the budget, not in the container, neither AT9 nor CAF, or an AT9
// head that breaks a rule is refused before anything is allocated.
Refusal readHead(SDL_IOStream* io, const ClipSource& source, std::array<std::uint8_t, kHeadBytes>& head,
                 std::size_t& got, Failure& at9Failure) {
    if (source.size > loadBudget()) return {FailureKind::overBudget, source.path, kLoadOverBudget};
    const Sint64 fileSize = SDL_GetIOSize(io);
    if (fileSize >= 0 && source.at + static_cast<std::int64_t>(source.size) > fileSize) {
        return {FailureKind::unreadable, source.path, kVoiceShortRead};
    }
    const std::size_t wanted = std::min<std::size_t>(source.size, kHeadBytes);
    got = 0;
    if (SDL_SeekIO(io, source.at, SDL_IO_SEEK_SET) >= 0) {
        while (got < wanted) {
            const std::size_t n = SDL_ReadIO(io, head.data() + got, wanted - got);
            if (n == 0) break;
            got += n;
        }
    }
    if (got < wanted) return {FailureKind::unreadable, source.path, kVoiceShortRead};
    if (startsWith(head.data(), got, "caff")) return {};
    if (!startsWith(head.data(), got, "RIFF")) return {FailureKind::badData, source.path, kVoiceNotPlayable};
    At9Stream at9;
    if (readAt9Head(head.data(), got, source.size, at9, &at9Failure) == At9Head::bad) {
        return {FailureKind::badData, source.path, at9Failure.message};
    }
    return {};
}

// The rest of the clip after its head, into feed.bytes.
Refusal readRest(SDL_IOStream* io, const ClipSource& source, const std::array<std::uint8_t, kHeadBytes>& head,
                 std::size_t got, Feed& feed) {
    try {
        feed.bytes.resize(source.size);
    } catch (const std::bad_alloc&) {
        return {FailureKind::outOfMemory, source.path, kLoadOutOfMemory};
    }
    std::memcpy(feed.bytes.data(), head.data(), got);
    while (got < source.size) {
        const std::size_t n = SDL_ReadIO(io, feed.bytes.data() + got, source.size - got);
        if (n == 0) break;
        got += n;
    }
    if (got < source.size) return {FailureKind::unreadable, source.path, kVoiceShortRead};
    return {};
}

// Makes the read clip ready to feed: its format, its decoder (AT9), its length.
Refusal prepareFeed(Feed& feed, const char* path, Failure& readerFailure) {
    feed.isAt9 = readAt9File(feed.bytes.data(), feed.bytes.size(), feed.at9, &readerFailure);
    if (!feed.isAt9) {
        const bool riff = startsWith(feed.bytes.data(), feed.bytes.size(), "RIFF");
        const bool isCaf = !riff && readCafClip(feed.bytes.data(), feed.bytes.size(), feed.caf, &readerFailure);
        if (readerFailure.kind == FailureKind::outOfMemory) return {FailureKind::outOfMemory, path, kLoadOutOfMemory};
        std::vector<std::uint8_t>().swap(feed.bytes);  // a CAF clip plays from its samples
        SDL_AudioSpec& spec = feed.spec;
        if (!isCaf) return {FailureKind::badData, path, readerFailure.message};
        if (!sourceFormat(feed.caf, spec.format) || feed.caf.channelCount <= 0 || feed.caf.sampleRate <= 0) {
            return {FailureKind::badData, path, kVoiceCafFormat};
        }
        spec.channels = feed.caf.channelCount;
        spec.freq = feed.caf.sampleRate;
        feed.frameBytes = static_cast<std::size_t>(SDL_AUDIO_BYTESIZE(spec.format)) * static_cast<std::size_t>(spec.channels);
        feed.lengthFrames = std::min<std::size_t>(feed.caf.samples.size(), SDL_MAX_SINT32) / feed.frameBytes;
        return {};
    }
#if KX_SOUND_ATRAC9
    if (feed.decoder == nullptr) feed.decoder = Atrac9GetHandle();
    if (feed.decoder == nullptr) return {FailureKind::outOfMemory, path, kLoadOutOfMemory};
    const At9Stream& at9 = feed.at9;
    Atrac9CodecInfo info{};
    const bool ready = Atrac9InitDecoder(feed.decoder, feed.at9.configuration.data()) == 0 &&
                       Atrac9GetCodecInfo(feed.decoder, &info) == 0 && info.channels == at9.channels &&
                       info.superframeSize == static_cast<int>(at9.superframeBytes) && info.framesInSuperframe > 0 &&
                       info.frameSamples > 0 &&
                       static_cast<std::uint32_t>(info.framesInSuperframe * info.frameSamples) == at9.samplesPerSuperframe &&
                       at9.samplesPerSuperframe * static_cast<std::size_t>(info.channels) <= kMaxSuperframeSamples;
    if (!ready) return {FailureKind::badData, path, kVoiceDecoderRefused};
    feed.framesInSuperframe = info.framesInSuperframe;
    feed.frameSamples = info.frameSamples;
    feed.spec.format = SDL_AUDIO_S16;
    feed.spec.channels = at9.channels;
    feed.spec.freq = at9.sampleRate;
    feed.frameBytes = sizeof(short) * static_cast<std::size_t>(at9.channels);
    feed.lengthFrames = at9.sampleCount;
    return {};
#else
    return {FailureKind::badData, path, kVoiceNoAtrac9};
#endif
}

// Sets the feed at the voice's start: a long delay is skipped to one
// superframe before the first sample played (that superframe primes the
// decoder's overlap), a short one is decoded through.
void startFeed(Feed& feed) {
    feed.state = Feed::State::feeding;
    feed.pending = nullptr;
    feed.pendingFrames = 0;
    feed.toStage = feed.lengthFrames;
    feed.putFrames = 0;
    feed.cafFrame = 0;
    feed.endedEarly = false;
    feed.fault = Failure{};
    feed.nextSuperframe = 0;
    feed.toSkip = 0;
    if (!feed.isAt9) return;
    const std::size_t delaySuperframes = feed.at9.encoderDelay / feed.at9.samplesPerSuperframe;
    if (delaySuperframes > kDecodedDelaySuperframes) feed.nextSuperframe = delaySuperframes - 1;
    feed.toSkip = feed.at9.encoderDelay - static_cast<std::uint32_t>(feed.nextSuperframe) * feed.at9.samplesPerSuperframe;
}

}  // namespace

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
    const ClipSource source{voicePaths[b].c_str(), voiceOffsets[b] + static_cast<std::int64_t>(entry.offset), entry.size};
    if (entry.size == 0) return fail(FailureKind::unreadable, source.path, kVoiceEmptyClip);

    SDL_IOStream* io = SDL_IOFromFile(source.path, "rb");
    if (io == nullptr) return fail(FailureKind::unreadable, source.path, kVoiceUnreadable);
    std::array<std::uint8_t, kHeadBytes> head;
    std::size_t got = 0;
    Failure readerFailure;
    Refusal refusal = readHead(io, source, head, got, readerFailure);
    // Room for the playing voice's and this voice's draining entries, so that
    // retiring either (in update too) never allocates.
    if (refusal.kind == FailureKind::none) {
        try {
            if (!voice) voice.reset(new VoicePlayer);
            drainingStreams.reserve(drainingStreams.size() + 2);
        } catch (const std::bad_alloc&) {
            refusal = {FailureKind::outOfMemory, source.path, kLoadOutOfMemory};
        }
    }
    Feed* feed = voice ? &voice->feeds[1 - voice->current] : nullptr;
    if (refusal.kind == FailureKind::none) refusal = readRest(io, source, head, got, *feed);
    SDL_CloseIO(io);
    if (refusal.kind == FailureKind::none) refusal = prepareFeed(*feed, source.path, readerFailure);
    if (refusal.kind != FailureKind::none) {
        if (feed != nullptr) feed->releaseAll();
        return fail(refusal.kind, refusal.subject, refusal.reason);
    }
    feed->bank = bank;
    feed->clip = clip;
    if (!startVoice(*voice, bank, out)) {
        feed->releaseAll();
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "voice: %s", out->message);
        return false;
    }
    return true;
}

// Starts the prepared spare feed on a new stream, its first superframe decoded
// before the stream is bound, then hands the voice over to it: the voice that
// was playing is cut off.
bool SoundSystem::startVoice(VoicePlayer& player, int bank, Failure* out) {
    const std::size_t spare = 1 - player.current;
    Feed& feed = player.feeds[spare];
    startFeed(feed);
    if (feed.isAt9 && !feed.decodeNext()) {
        feed.state = Feed::State::idle;
        return reportFailure(out, FailureKind::badData, nullptr, feed.fault.message);
    }
    SDL_AudioStream* stream = SDL_CreateAudioStream(&feed.spec, nullptr);
    const float gain = std::isnan(voiceVolume) ? 0.0f : std::clamp(voiceVolume, 0.0f, 1.0f);
    if (stream == nullptr || !SDL_SetAudioStreamGetCallback(stream, &Feed::onRequest, &feed) ||
        !SDL_SetAudioStreamGain(stream, gain) || !SDL_BindAudioStream(device, stream)) {
        char reason[Failure::kMessageCapacity];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        SDL_DestroyAudioStream(stream);
        feed.state = Feed::State::idle;
        return reportFailure(out, FailureKind::sdl, voicePaths[static_cast<std::size_t>(bank)].c_str(), reason);
    }
    retireVoice();
    player.current = spare;
    player.started = true;
    player.warned = false;
    player.fading = false;
    player.fadeMs = 0;
    player.gain = gain;
    voiceStream = stream;
    return true;
}

// Logs, once per voice, that the current voice ended early.
void SoundSystem::noteEndedEarly() {
    if (!voice || voice->warned) return;
    bool ended = false;
    {
        const StreamLock lock(voiceStream);
        ended = voice->playing().endedEarly;
    }
    if (!ended) return;
    voice->warned = true;
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s; the voice ends", voice->playing().fault.message);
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
        key = static_cast<std::int32_t>((static_cast<std::uint32_t>(feed.bank) << 16) | feed.clip);
        voice->fading = false;
    }
    drainingStreams.push_back(DrainingStream{key, voiceStream});
    voiceStream = nullptr;
}

// The streams are gone (close, SDL_Quit): no callback can run, so the decoders
// go too.
void SoundSystem::dropVoice() {
    if (!voice) return;
    for (Feed& feed : voice->feeds) {
        feed.releaseDecoder();
        if (feed.state == Feed::State::feeding) feed.state = Feed::State::fed;
    }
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
    return voice->playing().state == Feed::State::feeding || isBusy(voiceStream);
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
    if (!onOwnerThread() || !voice || !voice->started) return false;
    // After SDL_Quit the stream is gone, and with it the callback.
    const StreamLock lock(audioGone() ? nullptr : voiceStream);
    const Feed& feed = voice->playing();
    if (!feed.endedEarly) return false;
    if (failure != nullptr) *failure = feed.fault;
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
