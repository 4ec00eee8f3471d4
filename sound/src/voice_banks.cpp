#include <SDL3/SDL_log.h>

#include <cstring>
#include <new>
#include <optional>

#include "kxport/sound/sound_system.h"
#include "kxport/voice/voice_clip.h"

namespace kxport::sound {
namespace {

constexpr const char* kIndexNotRead = "voice index not read";
constexpr const char* kHookThrew = "a hook of the application threw";

void logCounts(const std::array<VoiceBank, 2>& banks) {
    if (banks[0].empty()) return;
// MinGW checks SDL_Log's format against the old Microsoft printf rules, which
// lack %zu; the C runtime that formats SDL's log lines has it (the voice index
// tests check the line on Windows too).
#if defined(__MINGW32__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif
    SDL_Log("voices: %zu story clips, %zu battle clips", banks[0].size(), banks[1].size());
#if defined(__MINGW32__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace

bool SoundSystem::loadVoiceBank(int bank, const std::string& path, std::int64_t offset,
                                std::optional<std::int64_t> size, Failure* failure, std::vector<EntryNote>* notes) {
    if (bank != 0 && bank != 1) return reportFailure(failure, FailureKind::unreadable, nullptr, "no such voice bank");
    const auto b = static_cast<std::size_t>(bank);
    voiceBanks[b].clear();
    VoiceIndexRead read;
    const bool ok = readVoiceIndex(path, offset, size, voiceBanks[b], failure, &read, notes);
    if (!read.placed) return ok;
    try {
        voicePaths[b] = path;
    } catch (const std::bad_alloc&) {
        voiceBanks[b].clear();
        return reportFailure(failure, FailureKind::outOfMemory, path.c_str(), kLoadOutOfMemory);
    }
    voiceOffsets[b] = offset;
    return ok;
}

bool SoundSystem::loadVoiceBanks(const std::string& folder, Failure* failure,
                                 std::array<std::vector<EntryNote>, 2>* notes) {
    Failure first;
    for (std::size_t b = 0; b < kVoiceContainerNames.size(); ++b) {
        const char* name = kVoiceContainerNames[b];
        voiceBanks[b].clear();
        Failure found;
        // Neither a locator that throws nor memory that runs out may stop the
        // start-up: the bank is then left empty, like an unreadable one.
        try {
            std::string path = folder + name;
            std::int64_t offset = 0;
            std::int64_t size = 0;
            const bool located = voiceLocator && voiceLocator(name, path, offset, size);
            const std::optional<std::int64_t> known = located ? std::optional<std::int64_t>(size) : std::nullopt;
            const bool read = loadVoiceBank(static_cast<int>(b), path, offset, known, &found,
                                            notes != nullptr ? &(*notes)[b] : nullptr);
            // No container where none was placed: no voices of that bank.
            if (!read && !located && std::strcmp(found.reason(), kVoiceCannotOpen) == 0) found = Failure{};
        } catch (const std::bad_alloc&) {
            voiceBanks[b].clear();
            reportFailure(&found, FailureKind::outOfMemory, name, kLoadOutOfMemory);
        } catch (...) {
            voiceBanks[b].clear();
            reportFailure(&found, FailureKind::unreadable, name, kHookThrew);
        }
        if (found.kind == FailureKind::outOfMemory || std::strcmp(found.reason(), kHookThrew) == 0) {
            SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", name, kIndexNotRead);
        }
        if (!first && found) first = found;
    }
    logCounts(voiceBanks);
    if (!first) return true;
    if (failure != nullptr) *failure = first;
    SDL_SetError("%s", first.message);  // what the later bank did in SDL is not the reason
    return false;
}

}  // namespace kxport::sound
