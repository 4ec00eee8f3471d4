#include "voice_clip.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "kxport/sound_data/caf_clip.h"
#include "platform.h"
#if KXSOUND_ATRAC9
#include "kxport/atrac9/atrac9.h"
#endif

namespace kxport::kxsound {
namespace {

#if KXSOUND_ATRAC9
// The ATRAC9 handle of one decode, released however the decode ends.
struct Atrac9Handle {
    void* handle = Atrac9GetHandle();
    Atrac9Handle() = default;
    ~Atrac9Handle() { Atrac9ReleaseHandle(handle); }
    Atrac9Handle(const Atrac9Handle&) = delete;
    Atrac9Handle& operator=(const Atrac9Handle&) = delete;
};
#endif

}  // namespace

bool atrac9Built() {
#if KXSOUND_ATRAC9
    return true;
#else
    return false;
#endif
}

Status readVoiceEntry(const SoundFile& file, std::size_t number, Bytes& bytes) {
    const sound::VoiceEntry entry = file.voices[number];
    if (entry.size > kMaxInputBytes) return Status::fail(kExitBadData, file.path, "larger than 1 GiB");
    std::ifstream in(fsPath(file.path), std::ios::binary);
    if (!in) return Status::fail(kExitUnreadable, file.path, errnoText());
    bytes.resize(entry.size);
    if (!in.seekg(static_cast<std::streamoff>(entry.offset)) ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return Status::fail(kExitUnreadable, file.path, "read error in voice entry " + std::to_string(number));
    }
    return {};
}

VoiceClip recogniseVoiceClip(const Bytes& bytes) {
    VoiceClip clip;
    sound::Failure at9Failure;
    if (sound::readAt9File(bytes.data(), bytes.size(), clip.at9, &at9Failure)) {
        clip.codec = VoiceCodec::At9;
        return clip;
    }
    sound::Failure cafFailure;
    if (sound::readCafClip(bytes.data(), bytes.size(), clip.caf, &cafFailure)) {
        clip.codec = VoiceCodec::Caf;
        return clip;
    }
    const bool cafTagged = bytes.size() >= 4 && std::memcmp(bytes.data(), "caff", 4) == 0;
    clip.reason = cafTagged ? cafFailure.message : at9Failure.message;
    return clip;
}

double voiceSeconds(const VoiceClip& clip) {
    switch (clip.codec) {
    case VoiceCodec::At9:
        return clip.at9.sampleRate > 0 ? static_cast<double>(clip.at9.sampleCount) / clip.at9.sampleRate : -1.0;
    case VoiceCodec::Caf: return clipSeconds(clip.caf);
    case VoiceCodec::None: break;
    }
    return -1.0;
}

Status decodeAt9Clip(const Bytes& bytes, const sound::At9Stream& at9, const Pcm16Sink& sink) {
#if KXSOUND_ATRAC9
    const Atrac9Handle decoder;
    if (decoder.handle == nullptr) return Status::fail(kExitFailure, "", "out of memory");
    auto configuration = at9.configuration;
    Atrac9CodecInfo info{};
    // The decoder's own view of the stream must be the header's, or the
    // superframe walk below would leave the data.
    const bool ready = Atrac9InitDecoder(decoder.handle, configuration.data()) == 0 &&
                       Atrac9GetCodecInfo(decoder.handle, &info) == 0 && info.channels == at9.channels &&
                       info.channels > 0 && info.superframeSize == static_cast<int>(at9.superframeBytes) &&
                       info.framesInSuperframe > 0 && info.frameSamples > 0;
    if (!ready) return Status::fail(kExitBadData, "", "ATRAC9 decoder refused the clip");
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto frameSamples = static_cast<std::size_t>(info.frameSamples);
    const auto superframeSamples = static_cast<std::uint32_t>(info.framesInSuperframe) * static_cast<std::uint32_t>(frameSamples);
    std::vector<short> pcm(static_cast<std::size_t>(superframeSamples) * channels);

    std::uint32_t toSkip = at9.encoderDelay;
    std::uint32_t toWrite = at9.sampleCount;
    for (std::size_t n = 0; toWrite > 0 && n < at9.superframeCount(); ++n) {
        // The first call of a superframe decodes all of it; the later calls
        // of the same superframe hand out its frames, advancing by bytesUsed.
        const std::uint8_t* at = bytes.data() + at9.dataOffset + n * at9.superframeBytes;
        for (int f = 0; f < info.framesInSuperframe; ++f) {
            int used = 0;
            if (Atrac9Decode(decoder.handle, at, pcm.data() + static_cast<std::size_t>(f) * frameSamples * channels, &used) != 0) {
                return Status::fail(kExitBadData, "", "superframe " + std::to_string(n) + " does not decode");
            }
            at += used;
        }
        const std::uint32_t start = std::min(toSkip, superframeSamples);
        toSkip -= start;
        const std::uint32_t count = std::min(superframeSamples - start, toWrite);
        toWrite -= count;
        if (count == 0) continue;
        if (Status s = sink(pcm.data() + static_cast<std::size_t>(start) * channels, count); !s.ok()) return s;
    }
    if (toWrite > 0) return Status::fail(kExitBadData, "", "data ends " + std::to_string(toWrite) + " samples before the fact count");
    return {};
#else
    (void)bytes;
    (void)at9;
    (void)sink;
    return Status::fail(kExitBadData, "", kNoAtrac9);
#endif
}

}  // namespace kxport::kxsound
