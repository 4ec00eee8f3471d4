#include "kxport/sound_data/sound_table.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_stdinc.h>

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

// The CAF reader's failures, kept as a message until a caller wants them
// reported: the table reader notes them per entry without touching SDL's error.
struct CafOutcome {
    bool ok = true;
    const char* message = nullptr;
};

CafOutcome cafFailed(const char* message) { return {false, message}; }

// Nearest whole rate, halves up; values that do not round into the 32-bit
// range (and NaN) have no defined conversion and become 0, which no stream accepts.
std::int32_t roundedRate(double rate) {
    const double shifted = rate + 0.5;
    if (!(shifted > -2147483649.0 && shifted < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(shifted);
}

// A copy of the bytes as a clip's samples. At -O3, GCC 12 warns of a delete
// of an offset pointer in the moved-from vector's release, which cannot
// happen (-Wfree-nonheap-object): the warning is off for this function alone.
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

// Where a clip's sample bytes come from: a view into the shared file when the
// clip lies in one, else a copy of the bytes.
struct SampleSource {
    const SampleBytes* file = nullptr;
    const std::uint8_t* fileStart = nullptr;

    SampleBytes take(const std::uint8_t* from, std::size_t count) const {
        if (file != nullptr) return file->view(static_cast<std::size_t>(from - fileStart), count);
        return copiedSamples(from, count);
    }
};

CafOutcome readCaf(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, const SampleSource& source) {
    if (!isCafClip(bytes, length)) return cafFailed(kCafNotCaf);
    if (length < 20) return cafFailed(kCafMissingChunk);

    bool descSeen = false;
    bool dataSeen = false;
    std::size_t p = 8;
    do {
        const std::uint8_t* chunk = bytes + p;
        const std::uint64_t body = detail::readU64BE(chunk + 4);
        if (body > length - p - kChunkHeader) return cafFailed(kCafChunkPastEnd);
        const std::uint8_t* payload = chunk + kChunkHeader;
        if (hasTag(chunk, "desc") && body >= kDescBytes) {
            if (!hasTag(payload + 8, "lpcm")) return cafFailed(kCafNotLinearPcm);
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

    if (descSeen && dataSeen) return {};
    return cafFailed(kCafMissingChunk);
}

// The broken rule of the table length T of the image, or null when it holds.
const char* tableRuleBroken(const std::uint8_t* bytes, std::size_t length) {
    if (length < 8) return kTableTooShort;
    const std::uint32_t tableBytes = readU32LE(bytes);
    if (tableBytes < 8 || tableBytes % 8 != 0) return kTableBadLength;
    if (tableBytes > length) return kTablePastEnd;
    if (tableBytes > kMaxTableBytes) return kTableTooManyEntries;
    return nullptr;
}

// Why an entry naming [offset, offset + clipLength) is not read, or null.
const char* entryRuleBroken(std::uint32_t offset, std::uint32_t clipLength, std::uint32_t tableBytes,
                            std::size_t length) {
    if (clipLength == 0) return kTableEntryEmpty;
    if (offset < tableBytes) return kTableEntryInsideTable;
    if (clipLength < 2) return kTableEntryTooShort;
    if (!fits(offset, clipLength, length)) return kTableEntryPastEnd;
    return nullptr;
}

// Appends the clips of the whole-file image `file` to `effects`, or nothing.
// Every clip's samples are a view into `file`: nothing but the list (and the
// notes, when wanted) is allocated. `subject` names the file in a failure.
bool parseShared(const SampleBytes& file, std::vector<SoundEffect>& effects, const char* subject, Failure* failure,
                 std::vector<EntryNote>* notes) {
    const std::uint8_t* bytes = file.data();
    const std::size_t length = file.size();
    if (const char* broken = tableRuleBroken(bytes, length)) {
        return reportFailure(failure, FailureKind::badData, subject, broken);
    }
    if (length > loadBudget()) return reportFailure(failure, FailureKind::overBudget, subject, kLoadOverBudget);

    const SampleSource source{&file, bytes};
    const std::uint32_t tableBytes = readU32LE(bytes);
    const std::uint32_t entries = tableBytes / 8;
    std::vector<SoundEffect> clips(entries);
    std::vector<EntryNote> found;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = readU32LE(bytes + 8 * i);
        const std::uint32_t clipLength = readU32LE(bytes + 8 * i + 4);
        if (const char* broken = entryRuleBroken(offset, clipLength, tableBytes, length)) {
            if (notes != nullptr) found.push_back({i, broken});
            continue;
        }
        const std::uint8_t* clip = bytes + offset;
        if (clipLength >= 4 && hasTag(clip, "caff")) {
            const CafOutcome outcome = readCaf(clip, clipLength, clips[i], source);
            if (!outcome.ok && notes != nullptr) found.push_back({i, outcome.message});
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
    if (notes != nullptr) notes->swap(found);
    return true;
}

}  // namespace

bool isCafClip(const std::uint8_t* bytes, std::size_t length) { return length >= 8 && hasTag(bytes, "caff"); }

bool soundTableEntryIsCaf(const std::uint8_t* bytes, std::size_t length, std::uint32_t index) {
    if (tableRuleBroken(bytes, length) != nullptr) return false;
    const std::uint32_t tableBytes = readU32LE(bytes);
    if (index >= tableBytes / 8) return false;
    const std::uint32_t offset = readU32LE(bytes + 8 * std::size_t{index});
    const std::uint32_t clipLength = readU32LE(bytes + 8 * std::size_t{index} + 4);
    return entryRuleBroken(offset, clipLength, tableBytes, length) == nullptr && clipLength >= 4 &&
           hasTag(bytes + offset, "caff");
}

bool readCafClip(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, Failure* failure) {
    try {
        const CafOutcome outcome = readCaf(bytes, length, clip, SampleSource{});
        if (outcome.ok) return true;
        return reportFailure(failure, FailureKind::badData, nullptr, outcome.message);
    } catch (...) {
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                     Failure* failure, std::vector<EntryNote>* notes) {
    if (const char* broken = tableRuleBroken(bytes, length)) {
        return reportFailure(failure, FailureKind::badData, nullptr, broken);
    }
    if (length > loadBudget()) return reportFailure(failure, FailureKind::overBudget, nullptr, kLoadOverBudget);
    try {
        const SampleBytes file = copiedSamples(bytes, length);
        return parseShared(file, effects, nullptr, failure, notes);
    } catch (...) {
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

bool loadSoundTable(const std::string& folder, std::vector<SoundEffect>& effects, Failure* failure) {
    Failure local;
    Failure* out = failure != nullptr ? failure : &local;
    try {
        const std::string path = folder + "sndeff.bin";
        std::vector<std::uint8_t> bytes;
        if (!loadAssetFile(path, bytes, out)) return false;
        const SampleBytes file(std::move(bytes));
        if (parseShared(file, effects, path.c_str(), out, nullptr)) return true;
        if (out->kind != FailureKind::overBudget) return false;  // a missing or malformed table stays silent
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", path.c_str(), kLoadOverBudget);
    } catch (...) {
        // Built without allocating: memory has just run out.
        char path[Failure::kMessageCapacity];
        SDL_snprintf(path, sizeof path, "%ssndeff.bin", folder.c_str());
        reportFailure(out, FailureKind::outOfMemory, path, kLoadOutOfMemory);
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%ssndeff.bin: %s", folder.c_str(), kLoadOutOfMemory);
    }
    return false;
}

}  // namespace kxport::sound
