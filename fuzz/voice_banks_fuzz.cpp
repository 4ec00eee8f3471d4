// SoundSystem::loadVoiceBanks through a VoiceLocator that places the bank at a
// fuzzed offset and size inside a fuzzed file, or throws: nothing escapes, and
// no index holds more entries than the file has bytes for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "kxport/sound/sound_system.h"

namespace {

char containerName[] = "/tmp/kx-voice-fuzz-XXXXXX";

void removeContainer() { std::remove(containerName); }

// One container file per process, removed when the process exits.
std::string containerPath() {
    static const bool made = [] {
        const int fd = mkstemp(containerName);
        if (fd < 0) kxfuzz::fail("mkstemp");
        close(fd);
        std::atexit(removeContainer);
        return true;
    }();
    (void)made;
    return containerName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    const std::uint8_t mode = in.take<std::uint8_t>();
    const auto offset = static_cast<std::int64_t>(in.take<std::int32_t>()) * ((mode & 4) != 0 ? 4096 : 1);
    const auto bankSize = static_cast<std::int64_t>(in.take<std::int32_t>());
    const std::vector<std::uint8_t> file = in.rest();
    const std::string path = containerPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    kxport::sound::SoundSystem system;
    system.voiceLocator = [&](const std::string& name, std::string& p, std::int64_t& o, std::int64_t& s) {
        const bool story = name == "voiceevnt.bin";
        if ((mode & (story ? 1 : 2)) == 0) return false;  // decline: the folder's own file (absent)
        if ((mode & (story ? 8 : 16)) != 0) throw std::runtime_error("locator failed");
        p = path;
        o = offset;
        s = bankSize;
        return true;
    };
    system.loadVoiceBanks("/nonexistent-kx-folder/");
    for (int b = 0; b < 2; ++b) {
        for (const kxport::sound::VoiceEntry& e : system.voiceBanks[static_cast<std::size_t>(b)]) {
            kxfuzz::check(e.size == 0 || static_cast<std::int64_t>(e.offset) + e.size <= bankSize, "entry past the bank");
        }
        kxfuzz::check(system.voiceBanks[static_cast<std::size_t>(b)].size() * 8 <= file.size(), "more entries than bytes");
    }
    return 0;
}
