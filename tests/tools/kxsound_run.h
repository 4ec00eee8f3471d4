// Runs kxsound in-process and builds the files its tests feed it.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "atrac9_writer.h"
#include "byte_writer.h"
#include "caf_image.h"
#include "kxsound.h"
#include "sblk_writer.h"

namespace kxtest {

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

inline RunResult runTool(std::vector<std::string> args) {
    args.insert(args.begin(), "kxsound");
    std::ostringstream out;
    std::ostringstream err;
    const int code = kxport::kxsound::runKxsound(args, out, err);
    return {code, out.str(), err.str()};
}

// A sound table file of the given clip images, in order; an empty image
// becomes an entry of length 0.
inline Bytes tableOf(const std::vector<Bytes>& clips) {
    const auto tableBytes = static_cast<std::uint32_t>(8 * clips.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    Bytes payload;
    for (const Bytes& clip : clips) {
        const auto at = tableBytes + static_cast<std::uint32_t>(payload.size());
        entries.emplace_back(at, static_cast<std::uint32_t>(clip.size()));
        payload.insert(payload.end(), clip.begin(), clip.end());
    }
    return tableImage(entries, payload);
}

inline Bytes randomBytes(std::size_t count, std::uint32_t variant) {
    std::mt19937 random(variant);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// HEVAG frames with random nibbles, shifts below 12 and filters below 5, so
// that the decoded samples vary without saturating all the time.
inline Bytes hevagFrames(std::size_t frames, std::uint32_t variant) {
    Bytes bytes = randomBytes(16 * frames, variant);
    for (std::size_t f = 0; f < frames; ++f) {
        bytes[16 * f] = static_cast<std::uint8_t>((bytes[16 * f] % 5) << 4 | (bytes[16 * f] % 12));
        bytes[16 * f + 1] = 0;
    }
    return bytes;
}

// A wave of the given note, channel mode (0 mono, 3 stereo) and frames.
inline WaveSpec wave(std::uint8_t note, std::uint32_t mode, Bytes frames) {
    WaveSpec w;
    w.note = note;
    w.mode = mode;
    w.frames = std::move(frames);
    return w;
}

// Writes `samples` (interleaved, as ints at the top of 32 bits) through
// libsndfile in `format`; true on success.
inline bool writeAudio(const std::string& path, int format, int rate, int channels, const std::vector<int>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_int(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

struct AudioRead {
    SF_INFO info{};
    std::vector<int> ints;
    std::vector<float> floats;
};

// Reads a whole file back through libsndfile, as ints and as floats.
inline AudioRead readAudio(const std::string& path) {
    AudioRead r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (f == nullptr) return r;
    r.ints.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    sf_readf_int(f, r.ints.data(), r.info.frames);
    sf_seek(f, 0, SEEK_SET);
    r.floats.resize(r.ints.size());
    sf_readf_float(f, r.floats.data(), r.info.frames);
    sf_close(f);
    return r;
}

// A voice container: the index (offset from the start, size), then the clips
// in order.
inline Bytes voiceContainerOf(const std::vector<Bytes>& clips) {
    ByteWriter w;
    std::uint64_t next = 8 * clips.size();
    for (const Bytes& clip : clips) {
        w.le(next, 4).le(clip.size(), 4);
        next += clip.size();
    }
    for (const Bytes& clip : clips) w.raw(clip);
    return w.bytes;
}

}  // namespace kxtest
