// Internal: the clips of a voice container, read one entry at a time. What a
// clip is (AT9 or CAF, and why neither) and its samples come from the voice
// library (kxport/voice/voice_clip.h), as the engine's voice player has them;
// this file only reads entries and hands samples on.
#pragma once

#include <cstddef>

#include "audio_files.h"
#include "kxport/voice/voice_clip.h"
#include "sound_file.h"

namespace kxport::kxsound {

// Reads entry `number` of the voice container `file` into `bytes`: at most
// kMaxInputBytes (a larger entry fails with kExitBadData, "larger than
// 1 GiB"), so memory stays bounded by the entry. An entry of size 0 fails
// with kExitBadData (sound::kVoiceEmptyClip), a read that comes up short with
// kExitUnreadable.
Status readVoiceEntry(const SoundFile& file, std::size_t number, Bytes& bytes);

// Recognises an entry's bytes through the voice library; for neither AT9 nor
// CAF fails with kExitBadData and the library's reason, no file named.
Status recogniseVoiceEntry(const Bytes& bytes, sound::VoiceClip& clip);

// Decodes the AT9 clip `bytes`, whose header `at9` recognised, and hands
// `sink` its samples a superframe at a time: interleaved 16-bit, the encoder
// delay dropped, cut after the fact sample count. Fails with kExitBadData and
// no file named when the build has no ATRAC9 (sound::kVoiceNoAtrac9), when the
// decoder refuses the clip's configuration, when a superframe does not decode
// ("superframe N does not decode") or when the data ends before the sample
// count; with what `sink` returns when it fails. The caller discards what the
// sink took on failure.
Status decodeAt9Clip(const Bytes& bytes, const sound::At9Stream& at9, const Pcm16Sink& sink);

}  // namespace kxport::kxsound
