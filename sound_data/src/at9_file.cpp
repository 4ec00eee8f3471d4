#include "kxport/sound_data/at9_file.h"

#include <cstring>
#include <initializer_list>

#include "byte_reader.h"
#include "kxport/atrac9/configuration.h"

namespace kxport::sound {

namespace {

using detail::fits;
using detail::hasTag;
using detail::readU16LE;
using detail::readU32LE;

constexpr std::size_t kFmtBytes = 52;
constexpr std::size_t kFactBytes = 12;
constexpr std::size_t kSmplLoopCount = 0x1C;
constexpr std::size_t kSmplBytesWithLoop = 0x3C;
constexpr std::uint8_t kAtrac9Guid[16] = {0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36, 0x8D, 0x4D,
                                          0x88, 0xFC, 0x61, 0x65, 0x4F, 0x8C, 0x83, 0x6C};

bool fail(Failure* failure, const char* message) {
    return reportFailure(failure, FailureKind::badData, nullptr, message);
}

// The fmt chunk's fields into `s`.
const char* readFormat(const std::uint8_t* fmt, std::size_t size, At9Stream& s) {
    if (size < 2 || readU16LE(fmt) != 0xFFFE || size < kFmtBytes || readU16LE(fmt + 0x10) < kFmtBytes - 0x12 ||
        std::memcmp(fmt + 0x18, kAtrac9Guid, sizeof kAtrac9Guid) != 0) {
        return kAt9NotAtrac9;
    }
    s.version = readU32LE(fmt + 0x28);
    std::memcpy(s.configuration.data(), fmt + 0x2C, 4);
    atrac9::Configuration c;
    if ((s.version != 1 && s.version != 2) || atrac9::parseConfiguration(fmt + 0x2C, c) != atrac9::ConfigurationError::none) {
        return kAt9BadConfiguration;
    }
    s.channels = readU16LE(fmt + 0x02);
    const std::uint32_t rate = readU32LE(fmt + 0x04);
    s.superframeBytes = readU16LE(fmt + 0x0C);
    s.samplesPerSuperframe = readU16LE(fmt + 0x12);
    if (s.superframeBytes == 0) return kAt9ZeroSuperframe;
    if (s.channels != c.channels || rate != static_cast<std::uint32_t>(c.sampleRate) ||
        s.superframeBytes != static_cast<std::uint32_t>(c.superframeBytes()) ||
        s.samplesPerSuperframe != static_cast<std::uint32_t>(c.superframeSamples())) {
        return kAt9ConfigurationMismatch;
    }
    s.sampleRate = c.sampleRate;
    return nullptr;
}

// The file's chunks, read from its first `available` bytes of `length`. The
// bodies of fmt, fact and smpl lie before the data chunk's header, so once that
// header is within reach every field the reader needs is too.
At9Head readHead(const std::uint8_t* bytes, std::size_t available, std::size_t length, At9Stream& stream,
                 Failure* failure) {
    const auto bad = [failure](const char* message) {
        fail(failure, message);
        return At9Head::bad;
    };
    if (available < 12 && available < length) return At9Head::needMore;
    if (bytes == nullptr || length < 12 || !hasTag(bytes, "RIFF") || !hasTag(bytes + 8, "WAVE")) {
        return bad(kAt9NotRiffWave);
    }
    // Chunks are read inside the RIFF chunk only; bytes after it are not ours.
    const std::uint32_t riffSize = readU32LE(bytes + 4);
    if (riffSize < 4) return bad(kAt9NotRiffWave);
    if (!fits(8, riffSize, length)) return bad(kAt9ChunkPastEnd);
    const std::size_t end = 8 + std::size_t{riffSize};

    // First where the four chunks are, then what they hold.
    struct Span {
        std::size_t at = 0;  // the body's offset; 0 while not seen
        std::uint32_t size = 0;
    };
    Span fmt, fact, smpl, data;
    std::size_t p = 12;
    while (end - p >= 8) {
        // Past what was read: enough once the data chunk is known, since only
        // chunks of other tags may follow it (their doubles are not looked for).
        if (p > available || available - p < 8) {
            if (data.at != 0) break;
            return At9Head::needMore;
        }
        const std::uint32_t size = readU32LE(bytes + p + 4);
        if (size > end - p - 8) return bad(kAt9ChunkPastEnd);
        for (Span* known : {hasTag(bytes + p, "fmt ") ? &fmt : nullptr, hasTag(bytes + p, "fact") ? &fact : nullptr,
                            hasTag(bytes + p, "smpl") ? &smpl : nullptr, hasTag(bytes + p, "data") ? &data : nullptr}) {
            if (known == nullptr) continue;
            if (known->at != 0) return bad(kAt9ChunkOrder);
            *known = Span{p + 8, size};
        }
        // A pad byte follows an odd body, when the RIFF chunk holds it.
        const std::size_t advance = 8 + std::size_t{size} + (size % 2);
        if (advance >= end - p) break;
        p += advance;
    }
    if (fmt.at == 0 || fact.at == 0 || data.at == 0) return bad(kAt9MissingChunk);
    if (fact.at < fmt.at || data.at < fact.at || (smpl.at != 0 && (smpl.at < fmt.at || data.at < smpl.at))) {
        return bad(kAt9ChunkOrder);
    }

    At9Stream s;
    if (const char* message = readFormat(bytes + fmt.at, fmt.size, s); message != nullptr) return bad(message);
    if (fact.size < kFactBytes) return bad(kAt9ShortChunk);
    s.sampleCount = readU32LE(bytes + fact.at);
    s.encoderDelay = readU32LE(bytes + fact.at + 8);
    if (smpl.at != 0) {
        if (smpl.size < kSmplLoopCount + 4) return bad(kAt9ShortChunk);
        if (readU32LE(bytes + smpl.at + kSmplLoopCount) != 0) {
            if (smpl.size < kSmplBytesWithLoop) return bad(kAt9ShortChunk);
            s.hasLoop = true;
            s.loopStart = readU32LE(bytes + smpl.at + 0x2C);
            s.loopEnd = readU32LE(bytes + smpl.at + 0x30);
        }
    }
    s.dataOffset = data.at;
    s.dataBytes = data.size;
    if (s.dataBytes % s.superframeBytes != 0) return bad(kAt9PartialSuperframe);
    // 64-bit sums: no 32-bit field can wrap them.
    const std::uint64_t samples = std::uint64_t{s.superframeCount()} * s.samplesPerSuperframe;
    if (std::uint64_t{s.sampleCount} + s.encoderDelay > samples) return bad(kAt9CountPastData);
    if (s.hasLoop && (s.loopStart > s.loopEnd || s.loopEnd >= samples)) return bad(kAt9LoopPastData);
    stream = s;
    return At9Head::read;
}

}  // namespace

At9Head readAt9Head(const std::uint8_t* bytes, std::size_t available, std::size_t length, At9Stream& stream,
                    Failure* failure) {
    return readHead(bytes, available < length ? available : length, length, stream, failure);
}

bool readAt9File(const std::uint8_t* bytes, std::size_t length, At9Stream& stream, Failure* failure) {
    return readHead(bytes, length, length, stream, failure) == At9Head::read;
}

}  // namespace kxport::sound
