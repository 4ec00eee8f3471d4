// Internal: clips to and from ordinary audio files through libsndfile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "kxport/sound_data/sound_effect.h"
#include "output_file.h"
#include "writers.h"

namespace kxport::kxsound {

enum class AudioFormat { Wav, Flac, Caf };
const char* audioExtension(AudioFormat format);
// Whether the libsndfile linked writes `format` (a build without its external
// codecs, as the Windows one, has no FLAC).
bool audioFormatAvailable(AudioFormat format);

// Why `clip` cannot be written as `format`, or "" when it can. Integer clips
// of 8, 16, 24 or 32 bits and float clips of 32 or 64 bits are written; 8-bit
// clips are read as signed.
std::string unwritableReason(const sound::SoundEffect& clip, AudioFormat format);

// Writes `clip` into `out` (opened, not committed) in its own sample format
// where `format` holds it: WAV and CAF hold every writable format (WAV keeps
// 8-bit as unsigned, by its rules); FLAC takes 32-bit and float clips as 24-bit.
// A partial last frame is left out. Fails with kExitBadData (naming the
// output) when libsndfile refuses the clip's rate or channel count.
Status writeClipAudio(const sound::SoundEffect& clip, AudioFormat format, OutputFile& out);

// Takes `frames` frames of interleaved signed 16-bit samples (the caller's,
// only read during the call); a failed status ends the writing.
using Pcm16Sink = std::function<Status(const short* samples, std::size_t frames)>;

// Writes 16-bit samples of `channels` channels at `sampleRate` Hz into `out`
// (opened, not committed) as `format`, as `produce` hands them to the sink it
// is given, so that a decoder writes as it decodes and holds no whole clip;
// commits `out` once `produce` succeeds. Fails with kExitBadData (naming the
// output) when libsndfile refuses the rate or channel count, with what
// `produce` returns when it fails (`out` is then left uncommitted).
Status writePcm16Audio(int sampleRate, int channels, AudioFormat format, OutputFile& out,
                       const std::function<Status(const Pcm16Sink&)>& produce);

// Reads any audio file libsndfile reads into a CAF clip image for a sound
// table: signed 8-bit integers for 8-bit sources, 16-bit integers for other
// sources of 16 bits or fewer, else 32-bit floats (the formats the engine
// plays); little-endian; the file's rate and channel count.
// `description` names the source and the clip format ("WAV 16-bit -> 16-bit int").
// A folder is unreadable input ("is a folder").
Status audioFileToCaf(const std::string& path, Bytes& caf, std::string& description);

}  // namespace kxport::kxsound
