/*
 * Reads and writes sound table images: little-endian offset and length pairs, followed by the clip
 * bytes they point at. The first word of an image serves both as the table length and as the
 * offset of entry 0, and both directions depend on that. On reading, a broken table rejects the
 * image, while a broken entry leaves a default clip in its slot; the samples are views into one
 * SampleBytes that holds the whole file. On writing, the table is laid out from the clip sizes
 * alone.
 */
#include "kxport/sound_data/sound_table.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_stdinc.h>

#include <charconv>
#include <iterator>
#include <utility>

#include "byte_reader.h"
#include "byte_writer.h"
#include "clip_source.h"
#include "kxport/sound_data/asset_file.h"

namespace kxport::sound {
namespace {

using detail::fits;
using detail::hasTag;
using detail::readU32BE;
using detail::readU32LE;

using detail::CafOutcome;
using detail::SampleSource;

// The broken rule of the table length T of the image, or null when it holds.
const char* tableRuleBroken(const std::uint8_t* bytes, std::size_t length) {
    // The length is tested first because the next line reads four bytes; an empty image ends here
    // with `bytes` untouched.
    if (length < kSoundTableEntryBytes) return kTableTooShort;
    const std::uint32_t tableBytes = readU32LE(bytes);
    if (tableBytes < kSoundTableEntryBytes || tableBytes % kSoundTableEntryBytes != 0) return kTableBadLength;
    if (tableBytes > length) return kTablePastEnd;
    if (tableBytes > kSoundTableEntryBytes * kSoundTableMaxEntries) return kTableTooManyEntries;
    return nullptr;
}

// Why an entry naming [offset, offset + clipLength) is not read, or null.
const char* entryRuleBroken(std::uint32_t offset, std::uint32_t clipLength, std::uint32_t tableBytes,
                            std::size_t length) {
    // Empty entries may carry offset 0, as EmptyEntry::zero writes them, so the length is tested
    // before the offset; otherwise they would be reported as pointing inside the table.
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
    const std::uint32_t entries = tableBytes / kSoundTableEntryBytes;
    // One default clip per entry from the start, so that a skipped entry keeps its slot and the
    // position in this list stays the entry number.
    std::vector<SoundEffect> clips(entries);
    std::vector<EntryNote> found;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t offset = readU32LE(bytes + kSoundTableEntryBytes * i);
        const std::uint32_t clipLength = readU32LE(bytes + kSoundTableEntryBytes * i + 4);
        if (const char* broken = entryRuleBroken(offset, clipLength, tableBytes, length)) {
            if (notes != nullptr) found.push_back({i, broken});
            continue;
        }
        const std::uint8_t* clip = bytes + offset;
        // A clip of 2 or 3 bytes passes the entry rules but is too short for the tag, so it is
        // taken as raw samples without the tag being read.
        if (clipLength >= 4 && hasTag(clip, "caff")) {
            const CafOutcome outcome = detail::readCaf(clip, clipLength, clips[i], source);
            if (!outcome.ok && notes != nullptr) found.push_back({i, outcome.message});
        } else {
            // An odd last byte is dropped: a length of 7 takes 6 bytes.
            clips[i].samples = source.take(clip, clipLength & ~std::size_t{1});
        }
    }
    if (effects.empty()) {
        effects = std::move(clips);
    } else {
        // Strong guarantee: the clips move without throwing, so a failed growth leaves `effects` as it was.
        effects.insert(effects.end(), std::make_move_iterator(clips.begin()), std::make_move_iterator(clips.end()));
    }
    // Swapped last, so a failed parse leaves the caller's notes alone. On success they are
    // replaced, even by an empty list, and their indexes count from this table's first entry, not
    // from the start of `effects`.
    if (notes != nullptr) notes->swap(found);
    return true;
}

// The table for clips of `clipSizes` bytes laid out after it, into `header`
// (empty); the message of the broken writer rule, or null.
const char* appendTable(const std::vector<std::uint64_t>& clipSizes, const std::vector<std::size_t>& entries,
                        EmptyEntry empty, std::vector<std::uint8_t>& header, char (&countMessage)[Failure::kMessageCapacity]) {
    if (entries.empty() || entries.size() > kSoundTableMaxEntries) {
        // The count as digits of its own: MinGW checks SDL's formats against
        // the old Microsoft rules, which lack %zu.
        char count[24];
        *std::to_chars(count, count + sizeof count - 1, entries.size()).ptr = '\0';
        SDL_snprintf(countMessage, sizeof countMessage, "%s, not %s", kTableWriteEntryCount, count);
        return countMessage;
    }
    const std::uint64_t tableBytes = kSoundTableEntryBytes * std::uint64_t{entries.size()};
    std::vector<std::uint64_t> offsets;
    offsets.reserve(clipSizes.size());
    // Clips follow the table without gaps: after a table of 16 bytes, clips of 10 and 6 bytes
    // start at 16 and 26, and `at` ends at 32, the size of the file.
    std::uint64_t at = tableBytes;
    for (const std::uint64_t size : clipSizes) {
        offsets.push_back(at);
        at += size;
        if (at > kSoundTableMaxFileBytes) return kTableWritePast4GiB;
    }
    header.reserve(static_cast<std::size_t>(tableBytes));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Must be kSoundTableNoClip or an index into `clipSizes`, since it indexes both lists
        // directly. Two entries may name the same clip and then share its offset.
        const std::size_t clip = entries[i];
        // The reader takes the offset of entry 0 as the table length, so an empty entry 0 points
        // just past the table even when the other empty ones get zero.
        const std::uint64_t emptyOffset = empty == EmptyEntry::zero && i > 0 ? 0 : tableBytes;
        detail::appendLE(header, clip == kSoundTableNoClip ? emptyOffset : offsets[clip], 4);
        detail::appendLE(header, clip == kSoundTableNoClip ? 0 : clipSizes[clip], 4);
    }
    return nullptr;
}

// Clears what was appended before the failure, so no caller is left with half a table or image.
bool writeFailed(std::vector<std::uint8_t>& out, Failure* failure, FailureKind kind, const char* reason) {
    out.clear();
    return reportFailure(failure, kind, nullptr, reason);
}

}  // namespace

// Applies the same table, entry and tag tests that send a clip to readCaf in parseShared. Nothing
// past the tag is looked at, so true does not mean that the clip decodes.
bool soundTableEntryIsCaf(const std::uint8_t* bytes, std::size_t length, std::uint32_t index) {
    if (tableRuleBroken(bytes, length) != nullptr) return false;
    const std::uint32_t tableBytes = readU32LE(bytes);
    if (index >= tableBytes / kSoundTableEntryBytes) return false;
    const std::uint32_t offset = readU32LE(bytes + kSoundTableEntryBytes * std::size_t{index});
    const std::uint32_t clipLength = readU32LE(bytes + kSoundTableEntryBytes * std::size_t{index} + 4);
    return entryRuleBroken(offset, clipLength, tableBytes, length) == nullptr && clipLength >= 4 &&
           hasTag(bytes + offset, "caff");
}

// The bytes stay the caller's, and the clips are views that outlive the call, so the image is
// copied first. The table and budget tests come before the copy, so that a refused image does not
// cost one.
bool parseSoundTable(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                     Failure* failure, std::vector<EntryNote>* notes) {
    if (const char* broken = tableRuleBroken(bytes, length)) {
        return reportFailure(failure, FailureKind::badData, nullptr, broken);
    }
    if (length > loadBudget()) return reportFailure(failure, FailureKind::overBudget, nullptr, kLoadOverBudget);
    try {
        const SampleBytes file = detail::copiedSamples(bytes, length);
        return parseShared(file, effects, nullptr, failure, notes);
    } catch (...) {
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

// `folder` is joined as it stands, so it must end in a separator: "data/" gives "data/sndeff.bin".
// The kind of failure decides below what is logged, which is why one is recorded even when the
// caller passes null.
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

bool writeSoundTableHeader(const std::vector<std::uint64_t>& clipSizes, const std::vector<std::size_t>& entries,
                           std::vector<std::uint8_t>& header, EmptyEntry empty, Failure* failure) {
    header.clear();
    try {
        char countMessage[Failure::kMessageCapacity];
        if (const char* broken = appendTable(clipSizes, entries, empty, header, countMessage)) {
            return writeFailed(header, failure, FailureKind::badData, broken);
        }
        return true;
    } catch (...) {
        return writeFailed(header, failure, FailureKind::outOfMemory, kLoadOutOfMemory);
    }
}

bool writeSoundTable(const std::vector<std::vector<std::uint8_t>>& clips, const std::vector<std::size_t>& entries,
                     std::vector<std::uint8_t>& image, EmptyEntry empty, Failure* failure) {
    image.clear();
    try {
        std::vector<std::uint64_t> sizes;
        sizes.reserve(clips.size());
        for (const std::vector<std::uint8_t>& clip : clips) sizes.push_back(clip.size());
        if (!writeSoundTableHeader(sizes, entries, image, empty, failure)) return false;
        // In the order of `clips`, not of `entries`, because the offsets were added up in that
        // order. A clip that no entry names is written too.
        for (const std::vector<std::uint8_t>& clip : clips) image.insert(image.end(), clip.begin(), clip.end());
        return true;
    } catch (...) {
        return writeFailed(image, failure, FailureKind::outOfMemory, kLoadOutOfMemory);
    }
}

}  // namespace kxport::sound
