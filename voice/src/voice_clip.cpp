#include "kxport/voice/voice_clip.h"

#include <SDL3/SDL_stdinc.h>  // SDL_snprintf

#include <algorithm>
#include <cstring>

#include "kxport/sound_data/caf_clip.h"

// The one place that knows whether the ATRAC9 decoder is built: everything
// below reaches it through these four calls.
#if KX_VOICE_ATRAC9
#include "kxport/atrac9/atrac9.h"
#endif

namespace kxport::sound {
namespace {

#if KX_VOICE_ATRAC9
constexpr bool kAtrac9 = true;
void* newDecoder() { return Atrac9GetHandle(); }
void releaseDecoder(void* decoder) { Atrac9ReleaseHandle(decoder); }
bool initDecoder(void* decoder, const At9Stream& at9, Atrac9CodecInfo& info) {
    // The decoder gets a copy, so the caller's header stays unchanged whatever the call does
    // through the pointer.
    auto configuration = at9.configuration;
    return Atrac9InitDecoder(decoder, configuration.data()) == 0 && Atrac9GetCodecInfo(decoder, &info) == 0;
}
bool decodeFrame(void* decoder, const std::uint8_t* at, short* pcm, int& used) {
    return Atrac9Decode(decoder, at, pcm, &used) == 0;
}
#else
constexpr bool kAtrac9 = false;
// Holds just the fields that agrees and open use, so the code below compiles the same in both
// builds.
struct Atrac9CodecInfo {
    int channels, superframeSize, framesInSuperframe, frameSamples;
};
void* newDecoder() { return nullptr; }
void releaseDecoder(void*) {}
bool initDecoder(void*, const At9Stream&, Atrac9CodecInfo&) { return false; }
bool decodeFrame(void*, const std::uint8_t*, short*, int&) { return false; }
#endif

// The array type admits only four-letter tags plus the terminating NUL, and the length test keeps
// memcmp inside the data.
bool startsWith(const std::uint8_t* bytes, std::size_t length, const char (&tag)[5]) {
    return length >= 4 && std::memcmp(bytes, tag, 4) == 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, because std::equal with three iterators would otherwise read past
    // a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The decoder's own view of the stream must be the header's, or the
// superframe walk would leave the data or the sample buffer.
bool agrees(const Atrac9CodecInfo& info, const At9Stream& at9) {
    // With 4 frames of 256 samples the header must say 1024 per superframe, and in stereo the
    // buffer must hold 2048 shorts. next relies on these equalities and does no bounds checks of
    // its own while decoding.
    return info.channels == at9.channels && info.channels > 0 &&
           info.superframeSize == static_cast<int>(at9.superframeBytes) && info.framesInSuperframe > 0 &&
           info.frameSamples > 0 &&
           static_cast<std::uint32_t>(info.framesInSuperframe * info.frameSamples) == at9.samplesPerSuperframe &&
           at9.samplesPerSuperframe * static_cast<std::size_t>(info.channels) <= kMaxSuperframeSamples;
}

}  // namespace

int voiceBankOfName(std::string_view fileName) noexcept {
    for (std::size_t b = 0; b < kVoiceContainerNames.size(); ++b) {
        if (sameIgnoringCase(fileName, kVoiceContainerNames[b])) return static_cast<int>(b);
    }
    return -1;
}

bool atrac9Built() noexcept { return kAtrac9; }

VoiceCodec recogniseVoiceHead(const std::uint8_t* bytes, std::size_t available, std::size_t length, Failure* failure) {
    available = std::min(available, length);
    if (startsWith(bytes, available, "caff")) return VoiceCodec::caf;
    if (!startsWith(bytes, available, "RIFF")) {
        reportFailure(failure, FailureKind::badData, nullptr, kVoiceNotAt9OrCaf);
        return VoiceCodec::none;
    }
    At9Stream at9;
    // Any result but bad counts as AT9, so a head too short to be checked in full is not refused
    // for that.
    return readAt9Head(bytes, available, length, at9, failure) == At9Head::bad ? VoiceCodec::none : VoiceCodec::at9;
}

bool recogniseVoiceClip(const std::uint8_t* bytes, std::size_t length, VoiceClip& clip, Failure* failure) {
    // The codec is set last, only once the reader has succeeded. After a failure it stays none, so
    // the accessors report 0 even if the reader had filled some fields.
    clip = VoiceClip{};
    const VoiceCodec codec = recogniseVoiceHead(bytes, length, length, failure);
    const bool read = codec == VoiceCodec::at9   ? readAt9File(bytes, length, clip.at9, failure)
                      : codec == VoiceCodec::caf ? readCafClip(bytes, length, clip.caf, failure)
                                                 : false;
    if (read) clip.codec = codec;
    return read;
}

int VoiceClip::sampleRate() const noexcept {
    return codec == VoiceCodec::at9 ? at9.sampleRate : codec == VoiceCodec::caf ? caf.sampleRate : 0;
}

int VoiceClip::channels() const noexcept {
    return codec == VoiceCodec::at9 ? at9.channels : codec == VoiceCodec::caf ? caf.channelCount : 0;
}

std::uint64_t VoiceClip::frames() const noexcept {
    if (codec == VoiceCodec::at9) return at9.sampleCount;
    // These checks also keep frameBytes below from being zero.
    if (codec != VoiceCodec::caf || caf.bitsPerSample <= 0 || caf.bitsPerSample % 8 != 0 || caf.channelCount <= 0) {
        return 0;
    }
    const auto frameBytes = static_cast<std::uint64_t>(caf.bitsPerSample / 8) * static_cast<std::uint64_t>(caf.channelCount);
    return wholeFrameBytes(caf, caf.bitsPerSample / 8) / frameBytes;
}

double VoiceClip::seconds() const noexcept {
    const int rate = sampleRate();
    return rate > 0 ? static_cast<double>(frames()) / rate : -1.0;
}

void brokenSuperframeReason(std::size_t superframe, char* out, std::size_t capacity) noexcept {
    // %u, not %zu: MinGW checks SDL's formats against the old Microsoft
    // rules. A clip's superframes number far below 2^32.
    SDL_snprintf(out, capacity, "superframe %u does not decode", static_cast<unsigned>(superframe));
}

At9Source::~At9Source() { release(); }

void At9Source::release() noexcept {
    releaseDecoder(decoder_);
    // Clearing the pointer makes a later open create a new decoder and keeps the destructor from
    // giving this one back twice.
    decoder_ = nullptr;
}

bool At9Source::open(const std::uint8_t* bytes, const At9Stream& at9, Failure* failure) {
    // Must come before the decoder is made: without ATRAC9 newDecoder returns null, which would be
    // reported as running out of memory.
    if (!kAtrac9) return reportFailure(failure, FailureKind::badData, nullptr, kVoiceNoAtrac9);
    if (decoder_ == nullptr) decoder_ = newDecoder();
    if (decoder_ == nullptr) return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    Atrac9CodecInfo info{};
    if (!initDecoder(decoder_, at9, info) || !agrees(info, at9)) {
        return reportFailure(failure, FailureKind::badData, nullptr, kVoiceDecoderRefused);
    }
    // The fields are taken over only after the decoder has accepted the stream, and rewind needs
    // them, so it comes last.
    bytes_ = bytes;
    at9_ = at9;
    framesInSuperframe_ = info.framesInSuperframe;
    frameSamples_ = static_cast<std::size_t>(info.frameSamples);
    rewind();
    return true;
}

void At9Source::rewind(std::size_t decodedDelaySuperframes) noexcept {
    next_ = 0;
    broken_ = 0;
    toHand_ = at9_.sampleCount;
    const std::uint32_t perSuperframe = at9_.samplesPerSuperframe;
    const std::size_t delaySuperframes = perSuperframe == 0 ? 0 : at9_.encoderDelay / perSuperframe;
    // With a delay of 5000, 1024 samples per superframe and a limit of 1, the delay spans 4 whole
    // superframes, so decoding starts at superframe 3. The default limit is never exceeded and
    // starts at 0. The subtraction cannot wrap, as the count is at least 1 here.
    if (delaySuperframes > decodedDelaySuperframes) next_ = delaySuperframes - 1;
    // Superframes jumped over no longer need dropping: in that example 5000 - 3 * 1024 leaves
    // 1928, which next uses up as 1024 and then 904.
    toSkip_ = at9_.encoderDelay - static_cast<std::uint32_t>(next_) * perSuperframe;
}

At9Source::Step At9Source::next(const short*& samples, std::size_t& frames) noexcept {
    frames = 0;
    if (toHand_ == 0 || next_ >= at9_.superframeCount()) return Step::end;
    // The first call of a superframe decodes all of it; the later calls of the
    // same superframe hand out its frames, advancing by what each used.
    const std::uint8_t* at = bytes_ + at9_.dataOffset + next_ * at9_.superframeBytes;
    const std::size_t channels = static_cast<std::size_t>(at9_.channels);
    for (int f = 0; f < framesInSuperframe_; ++f) {
        int used = 0;
        // Each frame lands behind the previous one: frame 2 of a stereo clip with 256 samples per
        // frame starts at short 1024.
        if (!decodeFrame(decoder_, at, pcm_.data() + static_cast<std::size_t>(f) * frameSamples_ * channels, used)) {
            broken_ = next_;
            // Nothing left to hand out makes every later call return end until the source is
            // rewound or opened again.
            toHand_ = 0;
            return Step::broken;
        }
        at += used;
    }
    ++next_;
    const std::uint32_t perSuperframe = at9_.samplesPerSuperframe;
    // With 904 still to skip out of 1024, the first 904 frames are dropped and 120 remain. A
    // superframe wholly within the delay gives 0 frames but is still a samples step, not the end.
    const std::uint32_t start = std::min(toSkip_, perSuperframe);
    toSkip_ -= start;
    // The fact count cuts the tail: with 300 left, a full superframe of 1024 hands out 300, and
    // the next call returns end.
    const auto count = std::min<std::uint64_t>(perSuperframe - start, toHand_);
    toHand_ -= count;
    samples = pcm_.data() + static_cast<std::size_t>(start) * channels;
    frames = static_cast<std::size_t>(count);
    return Step::samples;
}

}  // namespace kxport::sound
