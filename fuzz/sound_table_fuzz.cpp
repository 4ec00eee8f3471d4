// loadSoundTable through an installed in-memory reader that serves the input
// as "sndeff.bin": N = T / 8 clips or nothing, and every clip's samples lie in
// one shared copy of the file, so a load never keeps more than the file.
#include <cstring>

#include "fuzz_input.h"
#include "kxport/sound_data/asset_file.h"
#include "kxport/sound_data/sound_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    kxport::sound::installAssetReader("/fuzz/", [&file](const std::string& name, std::vector<std::uint8_t>& bytes) {
        if (name != "sndeff.bin") return false;
        bytes = file;
        return true;
    });
    std::vector<kxport::sound::SoundEffect> effects;
    const bool ok = kxport::sound::loadSoundTable("/fuzz/", effects);
    if (ok) {
        std::uint32_t t = 0;
        std::memcpy(&t, data, 4);  // a successful load had at least 8 bytes
        kxfuzz::check(effects.size() == t / 8, "clip count differs from the table length");
        const kxport::sound::SampleBytes* first = nullptr;
        for (const auto& clip : effects) {
            kxfuzz::check(clip.samples.size() <= size, "clip larger than the file");
            if (clip.samples.empty()) continue;
            if (first == nullptr) first = &clip.samples;
            kxfuzz::check(clip.samples.sharesStorageWith(*first), "a clip holds its own copy");
        }
    } else {
        kxfuzz::check(effects.empty(), "failed load appended clips");
    }
    return 0;
}
