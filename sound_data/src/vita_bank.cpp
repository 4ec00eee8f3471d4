#include "kxport/sound_data/vita_bank.h"

#include <SDL3/SDL_log.h>

#include <bit>
#include <cmath>
#include <utility>
#include <cstdlib>

#include "byte_reader.h"
#include "hevag_lanes.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/hevag.h"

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

struct Block {
    std::uint64_t start;
    std::uint64_t dataBase;
    std::uint64_t entryTable;
    std::uint64_t elementArea;
    std::uint64_t waveArea;
};

// Fills `clip` from entry `entry` when it leads to a playable wave, sizing its
// samples and adding the decoding of its frames to `jobs`; otherwise leaves the
// default clip.
void readSound(const std::uint8_t* bytes, std::size_t length, const Block& block, std::uint64_t entry,
               SoundEffect& clip, std::vector<std::uint8_t>& pcm, std::vector<detail::HevagJob>& jobs) {
    const unsigned elementCount = bytes[entry + 4];
    const std::uint64_t firstElement = block.elementArea + readU32LE(bytes + entry + 8);
    std::uint64_t element = 0;
    bool found = false;
    for (unsigned j = 0; j < elementCount; ++j) {
        const std::uint64_t at = firstElement + kElementBytes * j;
        if (!fits(at, kElementBytes, length)) return;
        if (readU16LE(bytes + at + 2) == kWaveElement) {
            element = at;
            found = true;
            break;
        }
    }
    if (!found) return;

    const std::uint64_t wave = block.waveArea + readU16LE(bytes + element);
    if (!fits(wave, kWaveHeaderBytes, length)) return;
    const std::uint32_t streamLength = readU32LE(bytes + wave + 20);
    const std::uint64_t stream = block.dataBase + readU32LE(bytes + wave + 16);
    if (streamLength < kStreamHeaderBytes || !fits(stream, streamLength, length)) return;
    const std::uint32_t mode = readU32LE(bytes + stream);
    if (mode != 0 && mode != 3) return;

    clip.channelCount = mode == 3 ? 2 : 1;
    clip.sampleRate = pitchToSampleRate(bytes[wave + 2], bytes[wave + 3]);
    clip.bitsPerSample = 16;
    const std::uint8_t* frames = bytes + stream + kStreamHeaderBytes;
    const std::size_t frameBytes = streamLength - kStreamHeaderBytes;
    pcm.resize(2 * hevagSampleCount(frameBytes, clip.channelCount));
    detail::addHevagJobs(frames, frameBytes, clip.channelCount, pcm.data(), jobs);
}

// Decodes every sound's frames in one pass, many streams at a time, then puts
// the samples in little-endian order.
void decodeAll(const std::vector<detail::HevagJob>& jobs, std::vector<std::vector<std::uint8_t>>& pcm,
               std::vector<SoundEffect>& effects) {
    detail::runHevagJobs(jobs);
    for (std::size_t c = 0; c < pcm.size(); ++c) {
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i + 1 < pcm[c].size(); i += 2) std::swap(pcm[c][i], pcm[c][i + 1]);
        }
        effects[c].samples = std::move(pcm[c]);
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

bool readSblkBank(const std::uint8_t* bytes, std::size_t length, std::vector<SoundEffect>& effects,
                  std::string& error) {
    if (length < kHeaderBytes) {
        error = kBankTooShort;
        return false;
    }
    Block block{};
    block.start = readU32LE(bytes + 8);
    block.dataBase = readU32LE(bytes + 16);
    if (!fits(block.start, kBlockHeaderBytes, length) || !detail::hasTag(bytes + block.start, "SBlk")) {
        error = kBankNoSblk;
        return false;
    }
    const std::uint8_t* header = bytes + block.start;
    if (readU32LE(header + 4) != kVersion) {
        error = kBankBadVersion;
        return false;
    }
    const std::uint16_t soundCount = readU16LE(header + 22);
    block.entryTable = block.start + readU32LE(header + 28);
    block.elementArea = block.start + readU32LE(header + 32);
    block.waveArea = block.start + readU32LE(header + 52);

    effects.assign(soundCount, SoundEffect{});
    std::vector<detail::HevagJob> jobs;
    std::vector<std::vector<std::uint8_t>> pcm(soundCount);
    for (std::size_t i = 0; i < soundCount; ++i) {
        const std::uint64_t entry = block.entryTable + kEntryBytes * i;
        if (!fits(entry, kEntryBytes, length)) {
            decodeAll(jobs, pcm, effects);
            error = kBankTablePastEnd;
            return false;
        }
        readSound(bytes, length, block, entry, effects[i], pcm[i], jobs);
    }
    decodeAll(jobs, pcm, effects);
    return true;
}

bool loadVitaBank(const std::string& path, std::vector<SoundEffect>& effects) {
    std::string message;
    std::vector<std::uint8_t> file;
    if (!loadAssetFile(path, file) || !readSblkBank(file.data(), file.size(), effects, message)) {
        SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", path.c_str(), message.empty() ? "unreadable" : message.c_str());
        return false;
    }
    if (effects.size() < kMinimumClips) effects.resize(kMinimumClips);
    SDL_Log("sound effects: the Vita's (%s)", path.c_str());
    return true;
}

}  // namespace kxport::sound
