// Internal: the clips of a voice container, read one entry at a time,
// recognised as AT9 or CAF clips as the engine's voice player recognises them,
// and AT9 clips decoded through the five ATRAC9 entry points.
#pragma once

#include <cstddef>
#include <string>

#include "audio_files.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/sound_data/sound_effect.h"
#include "sound_file.h"

namespace kxport::kxsound {

// The reason given for AT9 clips by a build without kxport::atrac9 (the
// engine's own words for the same case).
inline constexpr const char* kNoAtrac9 = "ATRAC9 not built";
// Whether this build decodes AT9 clips.
bool atrac9Built();

enum class VoiceCodec { None, At9, Caf };

// What one voice entry holds. Owns the CAF clip's samples, a copy of at most
// the entry's size.
struct VoiceClip {
    VoiceCodec codec = VoiceCodec::None;
    sound::At9Stream at9;    // At9: as its header says
    sound::SoundEffect caf;  // Caf: the clip
    std::string reason;      // None: why neither reader took it
};

// Reads entry `number` of the voice container `file` into `bytes`: at most
// kMaxInputBytes (a larger entry fails with kExitBadData, "larger than
// 1 GiB"), so memory stays bounded by the entry. A read that comes up short
// fails with kExitUnreadable.
Status readVoiceEntry(const SoundFile& file, std::size_t number, Bytes& bytes);

// Recognises an entry's bytes: an AT9 clip, else a CAF clip. For neither,
// `reason` is the refusing reader's: the CAF reader's for an entry that opens
// with "caff", the AT9 reader's otherwise ("not a RIFF WAVE file", "not
// ATRAC9", ...). Never throws for bad data.
VoiceClip recogniseVoiceClip(const Bytes& bytes);

// Length in seconds: an AT9 clip's fact sample count over its rate, a CAF
// clip's whole frames over its rate; negative when there is none.
double voiceSeconds(const VoiceClip& clip);

// Decodes the AT9 clip `bytes`, whose header `at9` recognised, and hands
// `sink` its samples a superframe at a time: interleaved 16-bit, the encoder
// delay dropped, cut after the fact sample count. Holds one superframe of
// samples besides `bytes`. Fails with kExitBadData and no file named when the
// build has no ATRAC9 (kNoAtrac9), when the decoder refuses the clip's
// configuration, when a superframe does not decode ("superframe N does not
// decode") or when the data ends before the sample count; with what `sink`
// returns when it fails. The caller discards what the sink took on failure.
Status decodeAt9Clip(const Bytes& bytes, const sound::At9Stream& at9, const Pcm16Sink& sink);

}  // namespace kxport::kxsound
