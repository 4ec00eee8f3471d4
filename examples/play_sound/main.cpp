// play_sound: plays one sound effect of a "sndeff.bin" with a fade, the way a
// game drives the engine: one SoundSystem, commands from the game thread,
// update() once per frame, close() before SDL_Quit().
//
//   play_sound [FOLDER/ [SOUND]]
//
// FOLDER holds "sndeff.bin" and ends with its separator. Without it the
// program writes a one-second demo table into the temporary folder first.
#include <SDL3/SDL.h>

#include <kxport/sound/sound_system.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A table of one raw clip: 22050 Hz, mono, signed 16-bit little-endian, which
// is how the engine reads a table entry that is not a CAF file.
std::string writeDemoTable() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kxport-play-sound-" + std::to_string(SDL_GetTicksNS()));
    std::filesystem::create_directory(folder);
    std::vector<std::uint8_t> bytes{8, 0, 0, 0, 0, 0, 0, 0};  // entry 0: offset 8, length below
    const std::uint32_t frames = 22050;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 22050.0));
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
    const std::uint32_t length = frames * 2;
    for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<std::uint8_t>(length >> (8 * k));
    std::ofstream(folder / "sndeff.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (folder / "").string();
}

// A desktop game pauses its sound with its window: SDL sends the background
// events that stop the engine's fade clock only on mobile systems, so the game
// maps its own window's events (and its pause menu) to pause and resume.
void pauseWithTheWindow(kxport::sound::SoundSystem& sounds) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_EVENT_WINDOW_MINIMIZED:
            case SDL_EVENT_WINDOW_FOCUS_LOST:
                sounds.pause();
                break;
            case SDL_EVENT_WINDOW_RESTORED:
            case SDL_EVENT_WINDOW_FOCUS_GAINED:
                sounds.resume();
                break;
            default:
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        std::fprintf(stderr, "play_sound: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    const bool demo = argc < 2;
    const std::string folder = demo ? writeDemoTable() : argv[1];
    const std::uint32_t sound = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;

    int status = 0;
    {
        kxport::sound::SoundSystem sounds;
        if (!sounds.init(folder, "")) {  // "" = no Vita bank: read FOLDER/sndeff.bin
            std::fprintf(stderr, "play_sound: could not start the sound engine for %s\n", folder.c_str());
            status = 1;
        } else {
            namespace command = kxport::sound::command;
            // Play in category 1, then fade the playing sound in over 500 ms
            // (a fade word acts on the channels already playing that sound).
            const std::uint32_t number = sound & command::kSoundMask;
            sounds.soundCommand(number | command::kCategory1);
            sounds.soundCommand(number | command::kFadeIn10);
            if (sounds.activeCount() == 0) {
                std::fprintf(stderr, "play_sound: sound %u of %s did not start\n", static_cast<unsigned>(sound),
                             folder.c_str());
                status = 1;
            }
            const Uint64 start = SDL_GetTicks();
            // The game loop: one update per frame until the sound has ended
            // (or five seconds have passed).
            while (sounds.activeCount() > 0 && SDL_GetTicks() - start < 5000) {
                pauseWithTheWindow(sounds);
                sounds.update();
                SDL_Delay(16);
            }
            if (status == 0) {
                std::printf("play_sound: sound %u played for %llu ms\n", static_cast<unsigned>(sound),
                            static_cast<unsigned long long>(SDL_GetTicks() - start));
            }
            sounds.close();  // before SDL_Quit: the engine owns SDL audio streams
        }
    }
    SDL_Quit();
    if (demo) std::filesystem::remove_all(folder);
    return status;
}
