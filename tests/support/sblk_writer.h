// Writes Vita sound bank images (SBlk version 9, HEVAG streams) field by field,
// for tests and benchmarks. Layout: file header (32 bytes), SBlk block header
// (64), sound entries (12 each), elements (8 each), wave headers (24 each),
// then the streams (32-byte stream header + frames) from the data base on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "byte_writer.h"

namespace kxtest {

struct WaveSpec {
    std::uint8_t note = 196;
    std::uint8_t fine = 0;
    std::uint32_t mode = 0;   // 0 mono, 3 stereo
    Bytes frames;             // HEVAG frames after the 32-byte stream header
    std::int64_t streamLength = -1;  // -1: 32 + frames.size()
    std::uint32_t streamOffset = 0xFFFFFFFF;  // relative to the data base; default: laid out in order
};

struct ElementSpec {
    std::uint16_t kind = 0x0100;
    std::uint16_t wave = 0;  // index into waves (its header's offset is written)
    std::uint16_t rawWaveOffset = 0xFFFF;  // when set, written instead of the wave's header offset
};

struct SoundSpec {
    std::vector<ElementSpec> elements;
    std::uint32_t firstElementOverride = 0xFFFFFFFF;
    std::int32_t elementCountOverride = -1;  // when set, written as K instead of elements.size()
};

struct SblkWriter {
    std::vector<SoundSpec> sounds;
    std::vector<WaveSpec> waves;
    std::uint32_t version = 9;
    std::int32_t soundCountOverride = -1;

    // A sound playing one wave of the given note, mode and frames.
    SblkWriter& addSound(WaveSpec wave) {
        waves.push_back(std::move(wave));
        SoundSpec sound;
        sound.elements.push_back({0x0100, static_cast<std::uint16_t>(waves.size() - 1)});
        sounds.push_back(sound);
        return *this;
    }

    Bytes build() const {
        constexpr std::uint32_t kBlock = 32;
        const auto entries = static_cast<std::uint32_t>(sounds.size());
        std::uint32_t elementCount = 0;
        for (const SoundSpec& s : sounds) elementCount += static_cast<std::uint32_t>(s.elements.size());
        const std::uint32_t entryTable = 64;
        const std::uint32_t elementArea = entryTable + 12 * entries;
        const std::uint32_t waveArea = elementArea + 8 * elementCount;
        const std::uint32_t dataBase = kBlock + waveArea + 24 * static_cast<std::uint32_t>(waves.size());

        ByteWriter w;
        w.putLe(8, kBlock, 4).putLe(16, dataBase, 4);
        w.putLe(kBlock, 0x6B6C4253, 4);  // "SBlk"
        w.putLe(kBlock + 4, version, 4);
        w.putLe(kBlock + 22, soundCountOverride >= 0 ? static_cast<std::uint32_t>(soundCountOverride) : entries, 2);
        w.putLe(kBlock + 28, entryTable, 4).putLe(kBlock + 32, elementArea, 4).putLe(kBlock + 52, waveArea, 4);
        w.putLe(kBlock + 63, 0, 1);

        std::uint32_t element = 0;
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            const SoundSpec& s = sounds[i];
            const std::size_t at = kBlock + entryTable + 12 * i;
            w.putLe(at + 4, s.elementCountOverride >= 0 ? static_cast<std::uint64_t>(s.elementCountOverride) : s.elements.size(), 1);
            w.putLe(at + 8, s.firstElementOverride != 0xFFFFFFFF ? s.firstElementOverride : 8 * element, 4);
            for (const ElementSpec& e : s.elements) {
                const std::size_t el = kBlock + elementArea + 8 * element;
                w.putLe(el, e.rawWaveOffset != 0xFFFF ? e.rawWaveOffset : 24 * e.wave, 2);
                w.putLe(el + 2, e.kind, 2);
                ++element;
            }
        }
        std::uint32_t streamAt = 0;
        for (std::size_t i = 0; i < waves.size(); ++i) {
            const WaveSpec& wave = waves[i];
            const std::size_t at = kBlock + waveArea + 24 * i;
            const auto length = static_cast<std::uint32_t>(wave.streamLength >= 0 ? wave.streamLength : 32 + wave.frames.size());
            const std::uint32_t offset = wave.streamOffset != 0xFFFFFFFF ? wave.streamOffset : streamAt;
            w.putLe(at + 2, wave.note, 1).putLe(at + 3, wave.fine, 1);
            w.putLe(at + 16, offset, 4).putLe(at + 20, length, 4);
            if (wave.streamOffset == 0xFFFFFFFF) {
                w.putLe(dataBase + streamAt, wave.mode, 4);
                w.putLe(dataBase + streamAt + 31, 0, 1);
                const std::size_t frames = dataBase + streamAt + 32;
                if (!wave.frames.empty()) {
                    w.putLe(frames + wave.frames.size() - 1, 0, 1);
                    std::copy(wave.frames.begin(), wave.frames.end(), w.bytes.begin() + static_cast<std::ptrdiff_t>(frames));
                }
                streamAt += 32 + static_cast<std::uint32_t>(wave.frames.size());
            }
        }
        if (w.bytes.size() < dataBase) w.bytes.resize(dataBase, 0);
        return w.bytes;
    }
};

}  // namespace kxtest
