// Internal: how the CAF reader and the table reader take a clip's sample bytes,
// and the CAF reader as the table reader calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound::detail {

// A copy of `count` bytes as a clip's samples. May throw bad_alloc.
SampleBytes copiedSamples(const std::uint8_t* from, std::size_t count);

// Where a clip's sample bytes come from: a view into the shared file when the
// clip lies in one, else a copy of the bytes.
struct SampleSource {
    const SampleBytes* file = nullptr;
    const std::uint8_t* fileStart = nullptr;

    SampleBytes take(const std::uint8_t* from, std::size_t count) const {
        if (file != nullptr) return file->view(static_cast<std::size_t>(from - fileStart), count);
        return copiedSamples(from, count);
    }
};

// The CAF reader's failures, kept as a message until a caller wants them
// reported: the table reader notes them per entry without touching SDL's error.
struct CafOutcome {
    bool ok = true;
    const char* message = nullptr;
};

// readCafClip's reading, with the samples taken from `source`. May throw
// bad_alloc when `source` copies.
CafOutcome readCaf(const std::uint8_t* bytes, std::size_t length, SoundEffect& clip, const SampleSource& source);

}  // namespace kxport::sound::detail
