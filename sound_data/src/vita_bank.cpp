#include "kxport/sound_data/vita_bank.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "byte_reader.h"
#include "hevag_lanes.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/hevag.h"
#include "sample_storage.h"

namespace kxport::sound {
namespace {

using detail::fits;
using detail::readU16LE;
using detail::readU32LE;

constexpr std::size_t kHeaderBytes = 32;
constexpr std::uint64_t kBlockHeaderBytes = 64;
constexpr std::uint32_t kVersion = 9;
constexpr std::uint64_t kEntryBytes = 12;
constexpr std::uint64_t kElementBytes = 8;
constexpr std::uint64_t kWaveHeaderBytes = 24;
constexpr std::uint32_t kStreamHeaderBytes = 32;
constexpr std::uint16_t kWaveElement = 0x0100;
constexpr std::size_t kMinimumClips = 256;
constexpr std::uint32_t kNoWave = 0xFFFFFFFF;

struct Block {
    std::uint64_t start;
    std::uint64_t dataBase;
    std::uint64_t entryTable;
    std::uint64_t elementArea;
    std::uint64_t waveArea;
};

// The frames of one playable stream. Sounds whose streams have the same frames
// and channel count decode to the same samples and share them.
struct Wave {
    std::uint64_t frames;      // position in the image
    std::uint32_t frameBytes;
    int channelCount;
    bool operator<(const Wave& other) const {
        return std::tie(frames, frameBytes, channelCount) < std::tie(other.frames, other.frameBytes, other.channelCount);
    }
};

// Sets `clip`'s format from entry `entry` when it leads to a playable wave,
// gives that wave and returns null; otherwise leaves the default clip and
// returns why (a kBankEntry* message).
const char* findWave(const std::uint8_t* bytes, std::size_t length, const Block& block, std::uint64_t entry,
                     SoundEffect& clip, Wave& wave) {
    const unsigned elementCount = bytes[entry + 4];
    const std::uint64_t firstElement = block.elementArea + readU32LE(bytes + entry + 8);
    std::uint64_t element = 0;
    bool found = false;
    for (unsigned j = 0; j < elementCount; ++j) {
        const std::uint64_t at = firstElement + kElementBytes * j;
        if (!fits(at, kElementBytes, length)) return kBankEntryElementPastEnd;
        if (readU16LE(bytes + at + 2) == kWaveElement) {
            element = at;
            found = true;
            break;
        }
    }
    if (!found) return elementCount == 0 ? kBankEntryNoElements : kBankEntryNoWaveElement;

    const std::uint64_t header = block.waveArea + readU16LE(bytes + element);
    if (!fits(header, kWaveHeaderBytes, length)) return kBankEntryWaveHeaderPastEnd;
    const std::uint32_t streamLength = readU32LE(bytes + header + 20);
    const std::uint64_t stream = block.dataBase + readU32LE(bytes + header + 16);
    if (streamLength < kStreamHeaderBytes) return kBankEntryStreamTooShort;
    if (!fits(stream, streamLength, length)) return kBankEntryStreamPastEnd;
    const std::uint32_t mode = readU32LE(bytes + stream);
    if (mode != 0 && mode != 3) return kBankEntryChannelMode;

    clip.channelCount = mode == 3 ? 2 : 1;
    clip.sampleRate = pitchToSampleRate(bytes[header + 2], bytes[header + 3]);
    clip.bitsPerSample = 16;
    wave = {stream + kStreamHeaderBytes, streamLength - kStreamHeaderBytes, clip.channelCount};
    return nullptr;
}

// Bytes that decodeHevag produces for a wave.
std::uint64_t pcmBytes(const Wave& wave) {
    return 2 * std::uint64_t{hevagSampleCount(wave.frameBytes, wave.channelCount)};
}

// Decodes each distinct wave once, all of them in one pass of the lane engine,
// into one block of storage that every clip views: the sounds that play a
// wave share its samples, and the block lives as long as any clip of it.
// `totalBytes` is the sum of pcmBytes over `waves`, within the load budget.
// May throw std::bad_alloc.
void decodeWaves(const std::uint8_t* bytes, const std::vector<Wave>& waves, const std::vector<std::uint32_t>& waveOf,
                 std::size_t totalBytes, std::vector<SoundEffect>& effects) {
    const std::shared_ptr<std::uint8_t> storage = detail::sampleStorage(totalBytes);
    std::vector<std::size_t> offset(waves.size());
    std::vector<detail::HevagJob> jobs;
    std::size_t at = 0;
    for (std::size_t w = 0; w < waves.size(); ++w) {
        const Wave& wave = waves[w];
        offset[w] = at;
        detail::addHevagJobs(bytes + wave.frames, wave.frameBytes, wave.channelCount, storage.get() + at, jobs);
        at += static_cast<std::size_t>(pcmBytes(wave));
    }
    // Longest first, so that the lanes run out of work together instead of a
    // few long jobs finishing alone; the samples do not depend on the order.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const detail::HevagJob& a, const detail::HevagJob& b) { return a.frameCount > b.frameCount; });
    detail::runHevagJobs(jobs);
    jobs = {};
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i + 1 < totalBytes; i += 2) std::swap(storage.get()[i], storage.get()[i + 1]);
    }
    const SampleBytes all(storage, storage.get(), totalBytes);
    for (std::size_t i = 0; i < waveOf.size(); ++i) {
        if (waveOf[i] == kNoWave) continue;
        const std::uint32_t w = waveOf[i];
        effects[i].samples = all.view(offset[w], static_cast<std::size_t>(pcmBytes(waves[w])));
    }
}

}  // namespace

std::int32_t pitchToSampleRate(std::uint8_t note, std::uint8_t fine) {
    const double exact = 48000.0 * std::pow(2.0, ((note - 196) + fine * 0.0078125) / 12.0);
    for (const std::int32_t rate : standardRates) {
        if (std::fabs(exact - rate) < 0.01 * rate) return rate;
    }
    return static_cast<std::int32_t>(exact + 0.5);
}

bool isSblkBank(const std::uint8_t* bytes, std::size_t length) {
    if (length < kHeaderBytes) return false;
    const std::uint64_t start = readU32LE(bytes + 8);
    return fits(start, kBlockHeaderBytes, length) && detail::hasTag(bytes + start, "SBlk");
}

bool readSblkBank(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects, Failure* failure,
                  std::vector<EntryNote>* notes) {
    if (length < kHeaderBytes) return reportFailure(failure, FailureKind::badData, nullptr, kBankTooShort);
    Block block{};
    block.start = readU32LE(bytes + 8);
    block.dataBase = readU32LE(bytes + 16);
    if (!isSblkBank(bytes, length)) return reportFailure(failure, FailureKind::badData, nullptr, kBankNoSblk);
    const std::uint8_t* header = bytes + block.start;
    if (readU32LE(header + 4) != kVersion) return reportFailure(failure, FailureKind::badData, nullptr, kBankBadVersion);
    const std::uint16_t soundCount = readU16LE(header + 22);
    block.entryTable = block.start + readU32LE(header + 28);
    block.elementArea = block.start + readU32LE(header + 32);
    block.waveArea = block.start + readU32LE(header + 52);

    try {
        effects.assign(soundCount, SoundEffect{});
        // First every sound's wave, so that the bytes to produce are known before any is decoded.
        std::vector<Wave> waves;
        std::map<Wave, std::uint32_t> known;
        std::vector<std::uint32_t> waveOf;
        waveOf.reserve(soundCount);
        std::vector<EntryNote> found;
        std::uint64_t produced = 0;
        bool pastEnd = false;
        for (std::size_t i = 0; i < soundCount; ++i) {
            const std::uint64_t entry = block.entryTable + kEntryBytes * i;
            if (!fits(entry, kEntryBytes, length)) {
                pastEnd = true;
                break;
            }
            Wave wave{};
            if (const char* reason = findWave(bytes, length, block, entry, effects[i], wave)) {
                if (notes != nullptr) found.push_back({static_cast<std::uint32_t>(i), reason});
                waveOf.push_back(kNoWave);
                continue;
            }
            if (notes != nullptr && pcmBytes(wave) == 0) found.push_back({static_cast<std::uint32_t>(i), kBankEntryNoFrames});
            const auto [at, added] = known.try_emplace(wave, static_cast<std::uint32_t>(waves.size()));
            if (added) {
                waves.push_back(wave);
                produced += pcmBytes(wave);
            }
            waveOf.push_back(at->second);
        }
        if (produced > loadBudget()) {
            effects.assign(soundCount, SoundEffect{});
            return reportFailure(failure, FailureKind::overBudget, nullptr, kLoadOverBudget);
        }
        known.clear();
        decodeWaves(bytes, waves, waveOf, static_cast<std::size_t>(produced), effects);
        if (notes != nullptr) notes->swap(found);
        if (pastEnd) return reportFailure(failure, FailureKind::badData, nullptr, kBankTablePastEnd);
        return true;
    } catch (...) {
        effects.clear();
        return reportFailure(failure, FailureKind::outOfMemory, nullptr, kLoadOutOfMemory);
    }
}

bool loadVitaBank(const std::string& path, std::vector<SoundEffect>& effects, Failure* failure) {
    Failure local;
    Failure* out = failure != nullptr ? failure : &local;
    // The log line keeps its own text: the file's reason, or "unreadable" when
    // the file could not be read at all.
    const char* reason = "unreadable";
    char readerMessage[Failure::kMessageCapacity];
    try {
        std::vector<std::uint8_t> file;
        if (loadAssetFile(path, file, out)) {
            if (readSblkBank(file.data(), file.size(), effects, out)) {
                file = {};
                if (effects.size() < kMinimumClips) effects.resize(kMinimumClips);
                SDL_Log("sound effects: the Vita's (%s)", path.c_str());
                return true;
            }
            // The reader's message gains the path, as every load's does.
            SDL_strlcpy(readerMessage, out->message, sizeof readerMessage);
            reason = readerMessage;
            reportFailure(out, out->kind, path.c_str(), readerMessage);
        }
    } catch (...) {
        effects.clear();
        reason = kLoadOutOfMemory;
        reportFailure(out, FailureKind::outOfMemory, path.c_str(), kLoadOutOfMemory);
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", path.c_str(), reason);
    return false;
}

}  // namespace kxport::sound
