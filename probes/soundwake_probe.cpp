// Sound lifecycle check: a fade-out started before the application goes to the
// background makes no progress there and finishes once back in the foreground.
// Writes a one-clip sound table into a fresh temporary folder, plays it through
// the sound engine across a background trip, prints one summary line and exits
// 1 when any check failed.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_timer.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "private_folder.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPlayLoopedCategory1 = 0xC00000;
constexpr std::uint32_t kFadeOut500 = 0x4000000;
constexpr std::size_t kTableEntries = 256;
constexpr std::size_t kSilenceBytes = 44100;  // one second of 16-bit mono at 22050 Hz

// "sndeff.bin": a 256-entry table whose only clip is sound 0, one second of
// 16-bit mono silence at 22050 Hz as a CAF file (44168 bytes); the other
// entries are left as zero bytes. 46216 bytes, or none when memory ran out.
std::vector<std::uint8_t> buildTable() {
    namespace sound = kxport::sound;
    sound::CafFormat format;
    format.sampleRate = 22050.0;
    format.channels = 1;
    format.bits = 16;
    const std::vector<std::uint8_t> silence(kSilenceBytes, 0);
    std::vector<std::vector<std::uint8_t>> clips(1);
    std::vector<std::size_t> entries(kTableEntries, sound::kSoundTableNoClip);
    entries[0] = 0;
    std::vector<std::uint8_t> table;
    if (!sound::writeCafClip(format, silence.data(), silence.size(), clips[0]) ||
        !sound::writeSoundTable(clips, entries, table, sound::EmptyEntry::zero)) {
        return {};
    }
    return table;
}

// SDL takes file names as UTF-8 on every platform; on Windows path::string()
// would give the ANSI code page instead.
std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

void pushLifecycleEvent(SDL_EventType type) {
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
}

}  // namespace

int main() {
    if (!SDL_Init(SDL_INIT_EVENTS)) return 1;

    const std::vector<std::uint8_t> table = buildTable();
    if (table.empty()) return 1;
    const fs::path folder = fs::temp_directory_path() / ("kx-audio-lifecycle-" + std::to_string(SDL_GetTicksNS()));
    probes::createPrivateFolder(folder);
    const fs::path tablePath = folder / "sndeff.bin";
    if (!SDL_SaveFile(utf8(tablePath).c_str(), table.data(), table.size())) return 1;

    int problems = 0;
    {
        kxport::sound::SoundSystem system;
        if (!system.init(utf8(folder) + "/", "")) return 1;

        system.soundCommand(kPlayLoopedCategory1);
        const std::uint32_t first = system.activeCount();
        system.soundCommand(kFadeOut500);

        std::thread worker([] { pushLifecycleEvent(SDL_EVENT_WILL_ENTER_BACKGROUND); });
        worker.join();
        SDL_Delay(650);
        pushLifecycleEvent(SDL_EVENT_DID_ENTER_FOREGROUND);

        system.update();
        const std::uint32_t second = system.activeCount();
        SDL_Delay(550);
        system.update();
        const std::uint32_t third = system.activeCount();

        problems = (first != 1 ? 1 : 0) + (second != 1 ? 1 : 0) + (third != 0 ? 1 : 0);
        std::printf("audio lifecycle: fade survives background %s, finishes in foreground %s; %d problems\n",
                    second == 1 ? "yes" : "NO", third == 0 ? "yes" : "NO", problems);
        std::fflush(stdout);
    }
    fs::remove(tablePath);
    fs::remove(folder);
    SDL_Quit();
    return problems != 0 ? 1 : 0;
}
