/*
 * Moves clips between memory and audio files through libsndfile. The two writers share one opener
 * that places a libsndfile handle on an OutputFile's descriptor; they push frames through it,
 * close the handle so that the file's header is finished, and then commit the output. The reader
 * runs the other way: it opens a descriptor, decodes in chunks to little-endian bytes and passes
 * them to the CAF writer. Clip writing expects a clip for which unwritableReason gave an empty
 * string, since it divides by the frame size and shifts by the sample width without checking them
 * again.
 */
#include "audio_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kxport/sound_data/caf_clip.h"
#include "platform.h"
#include "sound_file.h"

namespace kxport::kxsound {
namespace {

using sound::SoundEffect;

// Counted in samples over all channels: stereo gets 32768 frames a chunk and six channels 10922.
// Above 65536 channels the quotient is 0 and the floor of one frame applies. The channel count is
// a divisor, so it must not be zero.
constexpr std::size_t kChunkSamples = 65536;

// Frames per chunk: about kChunkSamples samples, at least one frame, so that a
// clip with an absurd channel count still converts in bounded memory.
std::size_t chunkFrames(std::size_t channels) { return std::max<std::size_t>(1, kChunkSamples / channels); }

// For a file being written, sf_close also finishes the header, so releasing the handle is a step
// of the writing and not just cleanup. unique_ptr skips the deleter for a null handle, so a failed
// open needs no special case.
struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile reads through a descriptor the tool opens, so that UTF-8 paths
// open on Windows too; it is closed after libsndfile let go of it.
struct InputDescriptor {
    int fd;
    // A failed open leaves fd negative, which the user of this type has to test before handing it
    // to libsndfile.
    explicit InputDescriptor(const std::string& path) : fd(openForReading(path)) {}
    ~InputDescriptor() {
        if (fd >= 0) closeDescriptor(fd);
    }
    // A copy would close the same descriptor twice.
    InputDescriptor(const InputDescriptor&) = delete;
    InputDescriptor& operator=(const InputDescriptor&) = delete;
};

// Takes the most significant byte first and shifts it up, so the result doesn't depend on the
// host's byte order or on alignment. Little-endian bytes 34 12 are read from the end: 0x12, then
// 0x34, giving 0x1234. The width must be 1 to 8 bytes.
std::uint64_t loadUnsigned(const std::uint8_t* p, int bytes, bool bigEndian) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint64_t b = p[bigEndian ? i : bytes - 1 - i];
        v = (v << 8) | b;
    }
    return v;
}

// A stored integer sample moved to the top of 32 bits, as libsndfile's int
// interface takes it.
std::int32_t topAligned(const std::uint8_t* p, int bytes, bool bigEndian) {
    // The sign bit lands in bit 31, so no separate sign extension is needed: the 16-bit value
    // 0x8000 shifted by 16 becomes 0x80000000, negative full scale. Widths of 1 to 4 bytes keep
    // the shift between 24 and 0.
    const auto v = static_cast<std::uint32_t>(loadUnsigned(p, bytes, bigEndian) << (32 - 8 * bytes));
    return static_cast<std::int32_t>(v);
}

int subtypeFor(const SoundEffect& clip, AudioFormat format) {
    if (clip.isFloat) {
        // FLAC stores integers, so floats are scaled to 24 bits here; the clipping set in
        // openAudioOutput deals with values beyond full scale.
        if (format == AudioFormat::Flac) return SF_FORMAT_PCM_24;
        return clip.bitsPerSample == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    }
    switch (clip.bitsPerSample) {
    // The clip's bytes are passed on as signed in both cases. For WAV, libsndfile adds the offset
    // while writing, so a signed 0 is stored as 128.
    case 8: return format == AudioFormat::Wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    // Of the integer widths that unwritableReason accepts, 32 is the one that gets here.
    default: return format == AudioFormat::Flac ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    }
}

int containerFor(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav: return SF_FORMAT_WAV;
    case AudioFormat::Flac: return SF_FORMAT_FLAC;
    case AudioFormat::Caf: return SF_FORMAT_CAF;
    }
    return SF_FORMAT_WAV;
}

// Whether the libsndfile linked knows the container at all (a build without
// its external codecs has no FLAC).
bool containerAvailable(int container) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field carries a list index into the call and the container's format code out of it,
        // so it must be set afresh on each pass and compared after the call has succeeded.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == container) return true;
    }
    return false;
}

// Decides whether decoding to short keeps the full precision of the source. Subtypes not listed,
// such as 24-bit PCM, float or Vorbis, go through float instead, so leaving one out costs space
// rather than quality.
bool sixteenBitSource(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return true;
    default:
        return false;
    }
}

// Container and encoding share one format word, so each half is masked out and looked up on its
// own, giving for example "wav (Signed 16 bit PCM)". An unknown container becomes "audio"; an
// unknown encoding just drops the brackets.
std::string sourceName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.extension != nullptr
                           ? info.extension
                           : "audio";
    SF_FORMAT_INFO sub{};
    sub.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name != nullptr) {
        name += std::string(" (") + sub.name + ")";
    }
    return name;
}

// Opens libsndfile on `out`'s descriptor for samples of `subtype`.
Status openAudioOutput(int sampleRate, int channels, int subtype, AudioFormat format, OutputFile& out, SndfileHandle& file) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = containerFor(format) | subtype;
    // Asked before opening, so that the message can name the channel count and rate; FLAC with
    // more than 8 channels is refused here, for example.
    if (!sf_format_check(&info)) {
        return Status::fail(kExitBadData, out.path(), std::string(audioExtension(format)) + " cannot hold " +
                                                  std::to_string(channels) + " channels at " +
                                                  std::to_string(sampleRate) + " Hz");
    }
    // SF_FALSE leaves the descriptor open when the handle is closed, because the OutputFile still
    // owns it and has to commit afterwards. With no handle to ask, the error text of a failed open
    // comes from sf_strerror(nullptr).
    file.reset(sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!file) return Status::fail(kExitBadData, out.path(), sf_strerror(nullptr));
    // Without clipping, a float of 1.2 converted to integer samples could wrap round to a loud
    // negative value; with it, the sample stays at full scale.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return {};
}

}  // namespace

const char* audioExtension(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Flac: return "flac";
    case AudioFormat::Caf: return "caf";
    }
    return "";
}

bool audioFormatAvailable(AudioFormat format) { return containerAvailable(containerFor(format)); }

// Returns the first reason found. The channel count is tested before the frame size is computed,
// so the product below is taken of positive numbers.
std::string unwritableReason(const SoundEffect& clip, AudioFormat) {
    if (clip.samples.empty()) return "no samples";
    const bool supported = clip.isFloat ? (clip.bitsPerSample == 32 || clip.bitsPerSample == 64)
                                        : (clip.bitsPerSample == 8 || clip.bitsPerSample == 16 ||
                                           clip.bitsPerSample == 24 || clip.bitsPerSample == 32);
    if (!supported) return "sample format " + formatName(clip) + " is not written";
    if (clip.channelCount <= 0) return "no channels";
    if (clip.sampleRate <= 0) return "no sample rate";
    // Multiplied in 64 bits so that a huge channel count cannot wrap. A 16-bit stereo frame takes
    // 4 bytes, so a clip of 3 bytes is refused.
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(sampleBytes(clip)) * static_cast<std::uint64_t>(clip.channelCount);
    if (clip.samples.size() < frameBytes) return "less than one frame";
    return {};
}

Status writeClipAudio(const SoundEffect& clip, AudioFormat format, OutputFile& out) {
    SndfileHandle file;
    if (Status s = openAudioOutput(clip.sampleRate, clip.channelCount, subtypeFor(clip, format), format, out, file); !s.ok()) {
        return s;
    }

    const int bytes = sampleBytes(clip);
    const auto channels = static_cast<std::size_t>(clip.channelCount);
    const std::size_t frameBytes = static_cast<std::size_t>(bytes) * channels;
    // The division drops a partial frame: 10 bytes of 16-bit stereo make 2 frames, and the last 2
    // bytes are not written.
    const std::size_t frames = clip.samples.size() / frameBytes;
    const std::uint8_t* p = clip.samples.data();
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunkFrames(channels), frames - done);
        const std::size_t count = n * channels;
        sf_count_t written = 0;
        if (clip.isFloat && bytes == 8) {
            doubles.resize(count);
            for (std::size_t k = 0; k < count; ++k, p += 8) {
                // The bytes are put in value order first and the bit pattern is then copied into
                // the double, so no numeric conversion touches the sample. The float branch does
                // the same with 4 bytes.
                const std::uint64_t raw = loadUnsigned(p, 8, clip.bigEndian);
                std::memcpy(&doubles[k], &raw, 8);
            }
            written = sf_writef_double(file.get(), doubles.data(), static_cast<sf_count_t>(n));
        } else if (clip.isFloat) {
            floats.resize(count);
            for (std::size_t k = 0; k < count; ++k, p += 4) {
                const auto raw = static_cast<std::uint32_t>(loadUnsigned(p, 4, clip.bigEndian));
                std::memcpy(&floats[k], &raw, 4);
            }
            written = sf_writef_float(file.get(), floats.data(), static_cast<sf_count_t>(n));
        } else {
            ints.resize(count);
            for (std::size_t k = 0; k < count; ++k, p += bytes) ints[k] = topAligned(p, bytes, clip.bigEndian);
            written = sf_writef_int(file.get(), ints.data(), static_cast<sf_count_t>(n));
        }
        // A short count means that the write failed, for instance on a full disk. Returning here
        // skips the commit.
        if (written != static_cast<sf_count_t>(n)) return Status::fail(kExitFailure, out.path(), sf_strerror(file.get()));
        done += n;
    }
    // The handle must go before the commit: closing it writes the final sizes into the header, and
    // a commit made earlier would take a file whose header is incomplete.
    file.reset();
    return out.commit();
}

Status writePcm16Audio(int sampleRate, int channels, AudioFormat format, OutputFile& out,
                       const std::function<Status(const Pcm16Sink&)>& produce) {
    SndfileHandle file;
    if (Status s = openAudioOutput(sampleRate, channels, SF_FORMAT_PCM_16, format, out, file); !s.ok()) return s;
    // The sink borrows the handle and the output by reference, so `produce` may use it during its
    // own call but must not keep it.
    const Pcm16Sink sink = [&](const short* samples, std::size_t frames) -> Status {
        if (sf_writef_short(file.get(), samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
            return Status::fail(kExitFailure, out.path(), sf_strerror(file.get()));
        }
        return {};
    };
    // This status is the one thing tested before the commit, so `produce` has to pass on a failure
    // that the sink gave it.
    if (Status s = produce(sink); !s.ok()) return s;
    file.reset();
    return out.commit();
}

Status audioFileToCaf(const std::string& path, Bytes& caf, std::string& description) {
    std::error_code ec;
    // Checked ahead of the open so that a folder gets the same message whatever the platform's
    // open does with one. If the check itself fails, it yields false and the open below reports
    // the trouble.
    if (std::filesystem::is_directory(fsPath(path), ec)) return Status::fail(kExitUnreadable, path, "is a folder");
    // Declared before the libsndfile handle, so that it is destroyed after it.
    const InputDescriptor input(path);
    if (input.fd < 0) return Status::fail(kExitUnreadable, path, errnoText());
    SF_INFO info{};
    SndfileHandle file(sf_open_fd(input.fd, SFM_READ, &info, SF_FALSE));
    if (!file) return Status::fail(kExitBadData, path, sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0) return Status::fail(kExitBadData, path, "no channels or no rate");

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    // 8-bit sources stay 8-bit: CAF integers are signed, and libsndfile hands
    // an unsigned 8-bit source over as signed values.
    const bool eight = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
    const bool sixteen = eight || sixteenBitSource(subtype);
    // Bytes per sample in the result. A 24-bit stereo source is stored as floats, so 1000 frames
    // take 1000 * 2 * 4 = 8000 bytes.
    const std::size_t width = eight ? 1 : sixteen ? 2 : 4;
    const auto channels = static_cast<std::size_t>(info.channels);
    // The frame count is what libsndfile reported on opening, so it is bounded before memory is
    // reserved for it.
    if (info.frames < 0 || static_cast<std::uint64_t>(info.frames) * channels * width > kMaxInputBytes) {
        return Status::fail(kExitBadData, path, "decodes to more than 1 GiB");
    }
    Bytes samples;
    samples.reserve(static_cast<std::size_t>(info.frames) * channels * width);
    const std::size_t chunk = chunkFrames(channels);
    std::vector<short> shorts(sixteen ? chunk * channels : 0);
    std::vector<float> floats(sixteen ? 0 : chunk * channels);
    for (;;) {
        // Both calls count in frames, not samples, and return 0 at the end of the data as well as
        // on some errors.
        const sf_count_t n = sixteen ? sf_readf_short(file.get(), shorts.data(), static_cast<sf_count_t>(chunk))
                                     : sf_readf_float(file.get(), floats.data(), static_cast<sf_count_t>(chunk));
        if (n <= 0) break;
        const std::size_t count = static_cast<std::size_t>(n) * channels;
        // Checked again as the data grows, because decoding can yield more frames than were
        // announced.
        if (samples.size() + count * width > kMaxInputBytes) return Status::fail(kExitBadData, path, "decodes to more than 1 GiB");
        for (std::size_t k = 0; k < count; ++k) {
            std::uint32_t v;
            if (eight) {
                // libsndfile puts an 8-bit sample in the upper byte of the short: -1 arrives as
                // 0xFF00 and leaves as 0xFF. The cast to unsigned makes the shift bring in zeros.
                v = static_cast<std::uint8_t>(static_cast<std::uint16_t>(shorts[k]) >> 8);
            } else if (sixteen) {
                v = static_cast<std::uint16_t>(shorts[k]);
            } else {
                std::memcpy(&v, &floats[k], 4);
            }
            // Low byte first on every host: 0x1234 is stored as 34 12. This must agree with
            // bigEndian = false in the format below.
            for (std::size_t b = 0; b < width; ++b) samples.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
    }
    // The loop ends in the same way at the end of the file and on a decoding error; this test
    // tells them apart, so that a damaged file isn't taken for a shorter one.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) return Status::fail(kExitBadData, path, sf_strerror(file.get()));

    sound::CafFormat format;
    format.sampleRate = info.samplerate;
    format.channels = static_cast<std::uint32_t>(info.channels);
    format.bits = static_cast<std::uint32_t>(width * 8);
    format.isFloat = !sixteen;
    format.bigEndian = false;
    sound::Failure failure;
    if (!sound::writeCafClip(format, samples.data(), samples.size(), caf, &failure)) return writerStatus(failure, path);
    description = sourceName(info.format) + " -> " + (eight ? "8-bit int" : sixteen ? "16-bit int" : "32-bit float");
    return {};
}

}  // namespace kxport::kxsound
