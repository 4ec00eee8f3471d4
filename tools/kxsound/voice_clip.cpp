/*
 * Fetches single voice entries from a container already indexed by openSoundFile, recognises them
 * and decodes AT9 ones into a sink. The usual path is readVoiceEntry, then recogniseVoiceEntry,
 * then decodeAt9Clip with the header found there. The bytes must outlive the decoding, because the
 * source reads from them directly.
 */
#include "voice_clip.h"

#include <fstream>
#include <memory>
#include <string>

#include "platform.h"

namespace kxport::kxsound {

Status readVoiceEntry(const SoundFile& file, std::size_t number, Bytes& bytes) {
    // The number is not checked here; the caller must keep it below the count of voices.
    const sound::VoiceEntry entry = file.voices[number];
    if (entry.size == 0) return Status::fail(kExitBadData, "", sound::kVoiceEmptyClip);
    if (entry.size > kMaxInputBytes) return Status::fail(kExitBadData, file.path, "larger than 1 GiB");
    std::ifstream in(fsPath(file.path), std::ios::binary);
    if (!in) return Status::fail(kExitUnreadable, file.path, errnoText());
    bytes.resize(entry.size);
    // The index was read with the bank starting at byte 0, so an entry's offset is also its
    // position in the file.
    if (!in.seekg(static_cast<std::streamoff>(entry.offset)) ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return Status::fail(kExitUnreadable, file.path, "read error in voice entry " + std::to_string(number));
    }
    return {};
}

Status recogniseVoiceEntry(const Bytes& bytes, sound::VoiceClip& clip) {
    sound::Failure failure;
    if (sound::recogniseVoiceClip(bytes.data(), bytes.size(), clip, &failure)) return {};
    return Status::fail(exitCodeFor(failure.kind), "", failure.message);
}

Status decodeAt9Clip(const Bytes& bytes, const sound::At9Stream& at9, const Pcm16Sink& sink) {
    // The source holds a superframe of samples: on the heap, not the stack.
    const auto source = std::make_unique<sound::At9Source>();
    sound::Failure failure;
    if (!source->open(bytes.data(), at9, &failure)) return Status::fail(exitCodeFor(failure.kind), "", failure.message);
    for (;;) {
        const short* samples = nullptr;
        std::size_t frames = 0;
        const sound::At9Source::Step step = source->next(samples, frames);
        if (step == sound::At9Source::Step::end) break;
        if (step == sound::At9Source::Step::broken) {
            char reason[64];
            sound::brokenSuperframeReason(source->brokenSuperframe(), reason, sizeof reason);
            return Status::fail(kExitBadData, "", reason);
        }
        // A superframe lying wholly inside the encoder delay yields no frames; the sink is not
        // called for it.
        if (frames == 0) continue;
        if (Status s = sink(samples, frames); !s.ok()) return s;
    }
    // The source ends both at the fact count and when the data runs out. Only the remainder tells
    // them apart: 900 samples decoded of 1000 leave 100, which is a failure even though the sink
    // already has the 900.
    if (const std::uint64_t left = source->framesLeft(); left > 0) {
        return Status::fail(kExitBadData, "", "data ends " + std::to_string(left) + " samples before the fact count");
    }
    return {};
}

}  // namespace kxport::kxsound
