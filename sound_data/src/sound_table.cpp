#include "kxport/sound_data/sound_table.h"

#include <SDL3/SDL_log.h>

#include <iterator>
#include <utility>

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

// Where a clip's sample bytes come from: a view into the shared file when the
// clip lies in one, else a copy of the bytes.
struct SampleSource {
    const SampleBytes* file = nullptr;
    const std::uint8_t* fileStart = nullptr;

    SampleBytes take(const std::uint8_t* from, std::size_t count) const {
        if (file != nullptr) return file->view(static_cast<std::size_t>(from - fileStart), count);
        return std::vector<std::uint8_t>(from, from + count);
    }
};

bool readCaf(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, std::string* error,
             const SampleSource& source) {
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
            clip.samples = source.take(payload + 4, static_cast<std::size_t>(body) - 4);
            dataSeen = true;
        }
        p += kChunkHeader + static_cast<std::size_t>(body);
    } while (p + kChunkHeader <= length);

    if (descSeen && dataSeen) return true;
    return fail(error, kCafMissingChunk);
}

enum class TableResult { loaded, unusable, overBudget };

// True when the table length T of the image passes its rules.
bool tableFits(const std::uint8_t* bytes, std::size_t length) {
    if (length < 8) return false;
    const std::uint32_t tableBytes = readU32LE(bytes);
    return tableBytes >= 8 && tableBytes % 8 == 0 && tableBytes <= length && tableBytes <= kMaxTableBytes;
}

// Appends the clips of the whole-file image `file` to `effects`, or nothing.
// Every clip's samples are a view into `file`: nothing but the list is allocated.
TableResult parseShared(const SampleBytes& file, std::vector<SoundEffect>& effects) {
    const std::uint8_t* bytes = file.data();
    const std::size_t length = file.size();
    if (!tableFits(bytes, length)) return TableResult::unusable;
    if (length > loadBudget()) return TableResult::overBudget;

    const SampleSource source{&file, bytes};
    const std::uint32_t entries = readU32LE(bytes) / 8;
    std::vector<SoundEffect> clips(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = readU32LE(bytes + 8 * i);
        const std::uint32_t clipLength = readU32LE(bytes + 8 * i + 4);
        if (offset < entries * 8 || clipLength < 2 || !fits(offset, clipLength, length)) continue;
        const std::uint8_t* clip = bytes + offset;
        if (clipLength >= 4 && hasTag(clip, "caff")) {
            readCaf(clip, clipLength, clips[i], nullptr, source);
        } else {
            clips[i].samples = source.take(clip, clipLength & ~std::size_t{1});
        }
    }
    if (effects.empty()) {
        effects = std::move(clips);
    } else {
        // Strong guarantee: the clips move without throwing, so a failed growth leaves `effects` as it was.
        effects.insert(effects.end(), std::make_move_iterator(clips.begin()), std::make_move_iterator(clips.end()));
    }
    return TableResult::loaded;
}

}  // namespace

bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, std::string* error) {
    try {
        return readCaf(bytes, length, clip, error, SampleSource{});
    } catch (...) {
        return fail(error, kLoadOutOfMemory);
    }
}

bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects) {
    if (!tableFits(bytes, length) || length > loadBudget()) return false;
    try {
        const SampleBytes file(std::vector<std::uint8_t>(bytes, bytes + length));
        return parseShared(file, effects) == TableResult::loaded;
    } catch (...) {
        return false;
    }
}

bool loadSoundTable(const std::string& folder, std::vector<SoundEffect>& effects) {
    const char* message = kLoadOutOfMemory;
    try {
        const std::string path = folder + "sndeff.bin";
        std::vector<std::uint8_t> bytes;
        if (!loadAssetFile(path, bytes)) return false;
        const SampleBytes file(std::move(bytes));
        switch (parseShared(file, effects)) {
            case TableResult::loaded: return true;
            case TableResult::unusable: return false;
            case TableResult::overBudget: message = kLoadOverBudget; break;
        }
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", path.c_str(), message);
    } catch (...) {
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%ssndeff.bin: %s", folder.c_str(), message);
    }
    return false;
}

}  // namespace kxport::sound
