#include "kxport/sound_data/sound_table.h"

#include "byte_reader.h"
#include "kxport/sound_data/asset_file.h"

namespace kxport::sound {
namespace {

using detail::fits;
using detail::hasTag;
using detail::readU32BE;
using detail::readU32LE;

constexpr std::uint32_t kMaxTableBytes = 0x8000;  // 4096 entries: the 12-bit sound number
constexpr std::uint64_t kDescBytes = 32;
constexpr std::size_t kChunkHeader = 12;

bool fail(std::string* error, const char* message) {
    if (error != nullptr) *error = message;
    return false;
}

// Nearest whole rate, halves up; values that do not round into the 32-bit
// range (and NaN) have no defined conversion and become 0, which no stream accepts.
std::int32_t roundedRate(double rate) {
    const double shifted = rate + 0.5;
    if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(shifted);
}

void readClip(const std::uint8_t* clipBytes, std::uint32_t length, SoundEffect& clip) {
    if (length >= 4 && hasTag(clipBytes, "caff")) {
        readCafClip(clipBytes, length, clip, nullptr);
        return;
    }
    clip.samples = std::vector<std::uint8_t>(clipBytes, clipBytes + (length & ~1u));
}

}  // namespace

bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, std::string* error) {
    if (length < 8 || !hasTag(bytes, "caff")) return fail(error, kCafNotCaf);
    if (length < 20) return fail(error, kCafMissingChunk);

    bool descSeen = false;
    bool dataSeen = false;
    std::size_t p = 8;
    do {
        const std::uint8_t* chunk = bytes + p;
        const std::uint64_t body = detail::readU64BE(chunk + 4);
        if (body > length - p - kChunkHeader) return fail(error, kCafChunkPastEnd);
        const std::uint8_t* payload = chunk + kChunkHeader;
        if (hasTag(chunk, "desc") && body >= kDescBytes) {
            if (!hasTag(payload + 8, "lpcm")) return fail(error, kCafNotLinearPcm);
            const std::uint32_t flags = readU32BE(payload + 12);
            clip.sampleRate = roundedRate(detail::readF64BE(payload));
            clip.channelCount = static_cast<std::int32_t>(readU32BE(payload + 24));
            clip.bitsPerSample = static_cast<std::int32_t>(readU32BE(payload + 28));
            clip.isFloat = (flags & 1u) != 0;
            clip.bigEndian = (flags & 2u) == 0;
            descSeen = true;
        } else if (hasTag(chunk, "data") && body >= 4) {
            clip.samples = std::vector<std::uint8_t>(payload + 4, payload + body);
            dataSeen = true;
        }
        p += kChunkHeader + static_cast<std::size_t>(body);
    } while (p + kChunkHeader <= length);

    if (descSeen && dataSeen) return true;
    return fail(error, kCafMissingChunk);
}

bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects) {
    if (length < 8) return false;
    const std::uint32_t tableBytes = readU32LE(bytes);
    if (tableBytes < 8 || tableBytes % 8 != 0 || tableBytes > length || tableBytes > kMaxTableBytes) return false;

    const std::uint32_t entries = tableBytes / 8;
    effects.reserve(effects.size() + entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = readU32LE(bytes + 8 * i);
        const std::uint32_t clipLength = readU32LE(bytes + 8 * i + 4);
        SoundEffect clip;
        if (offset >= tableBytes && clipLength >= 2 && fits(offset, clipLength, length)) {
            readClip(bytes + offset, clipLength, clip);
        }
        effects.push_back(std::move(clip));
    }
    return true;
}

bool loadSoundTable(const std::string& folder, std::vector<SoundEffect>& effects) {
    std::vector<std::uint8_t> file;
    if (!loadAssetFile(folder + "sndeff.bin", file)) return false;
    return parseSoundTable(file.data(), file.size(), effects);
}

}  // namespace kxport::sound
