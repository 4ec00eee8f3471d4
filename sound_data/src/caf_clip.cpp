/*
 * Reads and writes linear PCM clips in CAF containers, whose header fields are big-endian whatever
 * the byte order of the samples. Reading walks the chunks once: "desc" sets the clip's format,
 * "data" hands its bytes to a SampleSource that either copies them or makes a view, and both must
 * turn up, in either order. The clip is filled during the walk, so a failed read can leave it
 * partly changed. Both writers build their header through the same helper, so a header written
 * alone equals the one in front of a whole clip.
 */
#include "kxport/sound_data/caf_clip.h"

#include <cstring>

#include "byte_reader.h"
#include "byte_writer.h"
#include "clip_source.h"

namespace kxport::sound {
namespace {

using detail::CafOutcome;
using detail::hasTag;
using detail::readU32BE;

// The file header ("caff", version, flags) and a chunk's header (tag, size).
constexpr std::size_t kFileHeader = 8;
constexpr std::uint16_t kFileVersion = 1;
// A 4-byte tag and a 64-bit body size; the size does not count these 12 bytes.
constexpr std::size_t kChunkHeader = 12;

// The "desc" body: where its fields lie, and the format flags' bits.
constexpr std::uint64_t kDescBytes = 32;
constexpr std::size_t kDescRate = 0;
constexpr std::size_t kDescFormatId = 8;
constexpr std::size_t kDescFlags = 12;
constexpr std::size_t kDescChannels = 24;
constexpr std::size_t kDescBits = 28;
constexpr std::uint32_t kFlagFloat = 1;
constexpr std::uint32_t kFlagLittleEndian = 2;

// The "data" body begins with a 4-byte edit count.
constexpr std::size_t kEditCountBytes = 4;

// 8 + 12 + 32 + 12 + 4 = 68 bytes; a change to the layout that forgets the public constant stops
// the build here.
static_assert(kCafHeaderBytes == kFileHeader + kChunkHeader + kDescBytes + kChunkHeader + kEditCountBytes);

CafOutcome cafFailed(const char* message) { return {false, message}; }

// Nearest whole rate, halves up; values that do not round into the 32-bit
// range (and NaN) have no defined conversion and become 0, which no stream accepts.
std::int32_t roundedRate(double rate) {
    const double shifted = rate + 0.5;
    // Comparisons with NaN are false, so the negated test catches it too. The bounds are open
    // because the cast drops the fraction: 2147483647.9 still fits.
    if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(shifted);
}

// The format of a "desc" body of at least kDescBytes into `clip`.
CafOutcome readDesc(const std::uint8_t* desc, SoundEffect& clip) {
    // Tested before any field is stored, so another codec leaves the clip's format as it was.
    if (!hasTag(desc + kDescFormatId, "lpcm")) return cafFailed(kCafNotLinearPcm);
    const std::uint32_t flags = readU32BE(desc + kDescFlags);
    clip.sampleRate = roundedRate(detail::readF64BE(desc + kDescRate));
    clip.channelCount = static_cast<std::int32_t>(readU32BE(desc + kDescChannels));
    clip.bitsPerSample = static_cast<std::int32_t>(readU32BE(desc + kDescBits));
    clip.isFloat = (flags & kFlagFloat) != 0;
    // The flag marks little-endian data, so flags of 0 mean big-endian integers.
    clip.bigEndian = (flags & kFlagLittleEndian) == 0;
    return {};
}

// The fields are appended in the order of the kDesc* offsets that readDesc uses; moving one breaks
// reading back.
void appendDesc(std::vector<std::uint8_t>& out, const CafFormat& format) {
    detail::appendTag(out, "desc");
    detail::appendBE(out, kDescBytes, 8);
    std::uint64_t rateBits;
    std::memcpy(&rateBits, &format.sampleRate, sizeof rateBits);
    detail::appendBE(out, rateBits, 8);
    detail::appendTag(out, "lpcm");
    detail::appendBE(out, (format.isFloat ? kFlagFloat : 0u) | (format.bigEndian ? 0u : kFlagLittleEndian), 4);
    // 16-bit stereo gives 16 / 8 * 2 = 4.
    detail::appendBE(out, format.bits / 8 * format.channels, 4);  // bytes per packet
    detail::appendBE(out, 1, 4);                                  // frames per packet
    detail::appendBE(out, format.channels, 4);
    detail::appendBE(out, format.bits, 4);
}

void appendHeader(std::vector<std::uint8_t>& out, const CafFormat& format, std::uint64_t sampleBytes) {
    out.reserve(kCafHeaderBytes);
    detail::appendTag(out, "caff");
    detail::appendBE(out, kFileVersion, 2);
    detail::appendBE(out, 0, 2);  // file flags
    appendDesc(out, format);
    detail::appendTag(out, "data");
    // The size includes the edit count, which readCaf takes off again: 1000 sample bytes are
    // stored as 1004.
    detail::appendBE(out, kEditCountBytes + sampleBytes, 8);
    detail::appendBE(out, 0, kEditCountBytes);
}

}  // namespace

namespace detail {

// At -O3, GCC 12 warns of a delete of an offset pointer in the moved-from
// vector's release, which cannot happen (-Wfree-nonheap-object): the warning
// is off for this function alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
SampleBytes copiedSamples(const std::uint8_t* from, std::size_t count) {
    return std::vector<std::uint8_t>(from, from + count);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

CafOutcome readCaf(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, const SampleSource& source) {
    if (!isCafClip(bytes, length)) return cafFailed(kCafNotCaf);
    // Guarantees one whole chunk header, which the loop reads before its own test, and keeps the
    // subtraction in the size check from wrapping.
    if (length < kFileHeader + kChunkHeader) return cafFailed(kCafMissingChunk);

    bool descSeen = false;
    bool dataSeen = false;
    std::size_t p = kFileHeader;
    do {
        const std::uint8_t* chunk = bytes + p;
        const std::uint64_t body = readU64BE(chunk + 4);
        // Compared in 64 bits before any narrowing, so the later casts lose nothing. In a 68-byte
        // file "desc" at 8 may hold up to 48 bytes; a size of all ones fails.
        if (body > length - p - kChunkHeader) return cafFailed(kCafChunkPastEnd);
        const std::uint8_t* payload = chunk + kChunkHeader;
        // A "desc" or "data" body too short for its fixed part is passed over like an unknown tag,
        // and the read then fails for want of that chunk unless another one follows.
        if (hasTag(chunk, "desc") && body >= kDescBytes) {
            if (const CafOutcome desc = readDesc(payload, clip); !desc.ok) return desc;
            descSeen = true;
        } else if (hasTag(chunk, "data") && body >= kEditCountBytes) {
            // The edit count is skipped unread; a body of exactly 4 bytes gives a clip without
            // samples.
            clip.samples = source.take(payload + kEditCountBytes, static_cast<std::size_t>(body) - kEditCountBytes);
            dataSeen = true;
        }
        // No padding is assumed between chunks, and fewer than 12 bytes left at the end are
        // ignored.
        p += kChunkHeader + static_cast<std::size_t>(body);
    } while (p + kChunkHeader <= length);

    if (descSeen && dataSeen) return {};
    return cafFailed(kCafMissingChunk);
}

}  // namespace detail

// The length is tested first, so a null pointer with length 0 is never read. The version is not
// looked at.
bool isCafClip(const std::uint8_t* bytes, std::size_t length) { return length >= kFileHeader && hasTag(bytes, "caff"); }

bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, Failure* failure) {
    try {
        // A default SampleSource has no shared file, so the samples are copied and `bytes` may be
        // released afterwards.
        const CafOutcome outcome = detail::readCaf(bytes, length, clip, detail::SampleSource{});
        if (outcome.ok) return true;
        return reportFailure(failure, FailureKind::badData, nullptr, outcome.message);
    } catch (...) {
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

bool writeCafHeader(const CafFormat& format, std::uint64_t sampleBytes, std::vector<std::uint8_t>& header,
                    Failure* failure) {
    header.clear();
    try {
        appendHeader(header, format, sampleBytes);
        return true;
    } catch (...) {
        // A throw can come midway through the appends; clearing leaves the caller a whole header
        // or nothing.
        header.clear();
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

bool writeCafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count,
                  std::vector<std::uint8_t>& clip, Failure* failure) {
    // `samples` must not point into `clip`, which is emptied before they are copied.
    clip.clear();
    try {
        // Room for header and samples at once, so the smaller reserve in appendHeader does nothing
        // and the buffer is not moved while it fills.
        clip.reserve(kCafHeaderBytes + count);
        appendHeader(clip, format, count);
        if (count > 0) clip.insert(clip.end(), samples, samples + count);
        return true;
    } catch (...) {
        clip.clear();
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

}  // namespace kxport::sound
