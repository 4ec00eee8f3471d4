// readCafClip on any bytes: fails with one of its fixed messages or reads a clip.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kxport/sound_data/caf_clip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, so that the address sanitizer sees the bound.
    std::vector<std::uint8_t> bytes(data, data + size);
    kxport::sound::SoundEffect clip;
    kxport::sound::Failure failure;
    const bool ok = kxport::sound::readCafClip(bytes.data(), bytes.size(), clip, &failure);
    const std::string error = failure.message;
    if (ok) {
        kxfuzz::check(!failure && error.empty(), "success left a message");
    } else {
        const char* messages[] = {kxport::sound::kCafNotCaf, kxport::sound::kCafChunkPastEnd, kxport::sound::kCafNotLinearPcm,
                                  kxport::sound::kCafMissingChunk};
        bool known = false;
        for (const char* m : messages) known = known || error == m;
        kxfuzz::check(known, "failure without a known message");
    }
    kxfuzz::check(clip.samples.size() <= size, "more samples than input");
    return 0;
}
