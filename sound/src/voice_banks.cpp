#include <SDL3/SDL_log.h>

#include <optional>

#include "kxport/sound/sound_system.h"

namespace kxport::sound {
namespace {

constexpr const char* kBankFiles[2] = {"voiceevnt.bin", "voicebtl.bin"};

}  // namespace

void SoundSystem::loadVoiceBanks(const std::string& folder) {
    for (std::size_t b = 0; b < 2; ++b) {
        voiceBanks[b].clear();
        // Neither a locator that throws nor memory that runs out may stop the
        // start-up: the bank is then left empty, like an unreadable one.
        try {
            std::string path = folder + kBankFiles[b];
            std::int64_t offset = 0;
            std::int64_t size = 0;
            const bool located = voiceLocator && voiceLocator(kBankFiles[b], path, offset, size);
            VoiceIndexRead read;
            Failure failure;
            readVoiceIndex(path, offset, located ? std::optional<std::int64_t>(size) : std::nullopt, voiceBanks[b],
                           &failure, &read);
            if (read.placed) {
                voicePaths[b] = path;
                voiceOffsets[b] = offset;
            }
            if (failure.kind == FailureKind::outOfMemory) {
                SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", kBankFiles[b], "voice index not read");
            }
        } catch (...) {
            voiceBanks[b].clear();
            SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", kBankFiles[b], "voice index not read");
        }
    }
    if (!voiceBanks[0].empty()) {
// MinGW checks SDL_Log's format against the old Microsoft printf rules, which
// lack %zu; the C runtime that formats SDL's log lines has it (the voice index
// tests check the line on Windows too).
#if defined(__MINGW32__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif
        SDL_Log("voices: %zu story clips, %zu battle clips", voiceBanks[0].size(), voiceBanks[1].size());
#if defined(__MINGW32__)
#pragma GCC diagnostic pop
#endif
    }
}

}  // namespace kxport::sound
