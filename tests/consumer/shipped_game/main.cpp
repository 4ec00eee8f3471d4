// shipped_game: says which libavcodec it runs with (the licence it reports and
// the files the process mapped), then plays one AT9 voice through the sound
// engine to its end.
//
//   shipped_game FOLDER/
//
// FOLDER is writable and ends with its separator; the game writes its sound
// table and battle voice container there. Prints
//   avcodec_license: <what the loaded libavcodec reports>
//   loaded: <path of each FFmpeg library file in the process>
//   voice: played <seconds> s
// and exits 0, or names what failed on standard error and exits 1.
#include <SDL3/SDL.h>

#include <kxport/sound/sound_system.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "atrac9_writer.h"
#include "caf_image.h"

#ifdef _WIN32
#include <windows.h>
extern "C" __declspec(dllimport) const char* avcodec_license(void);
#else
extern "C" const char* avcodec_license(void);
#endif

namespace {

bool writeFile(const std::string& path, const kxtest::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One entry: the index (offset from the container's start, size), then the clip.
kxtest::Bytes voiceContainer(const kxtest::Bytes& clip) {
    kxtest::ByteWriter w;
    w.le(8, 4).le(clip.size(), 4).raw(clip);
    return w.bytes;
}

// The FFmpeg library files the process has mapped.
std::vector<std::string> loadedFfmpeg() {
    std::vector<std::string> paths;
#ifdef _WIN32
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH];
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&avcodec_license), &module) &&
        GetModuleFileNameW(module, name, MAX_PATH) > 0) {
        char utf8[4 * MAX_PATH];
        if (WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr) > 0) paths.push_back(utf8);
    }
#else
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find("libavcodec") == std::string::npos && path.find("libavutil") == std::string::npos) continue;
        bool seen = false;
        for (const std::string& p : paths) seen = seen || p == path;
        if (!seen) paths.push_back(path);
    }
#endif
    return paths;
}

int playVoice(const std::string& folder) {
    // A second of a 48 kHz mono tone.
    const kxtest::atrac9::ToneClip clip = kxtest::atrac9::toneClip(7, 0, 48000 / 1024, 1, 0, 0);
    if (!writeFile(folder + "sndeff.bin", kxtest::tableImage({{8, 0}}, {})) ||
        !writeFile(folder + "voicebtl.bin", voiceContainer(clip.file))) {
        std::fprintf(stderr, "shipped_game: cannot write into %s\n", folder.c_str());
        return 1;
    }
    kxport::sound::SoundSystem sounds;
    kxport::sound::Failure failure;
    if (!sounds.init(folder, "", &failure) || !sounds.playVoice(1, 0, &failure)) {
        std::fprintf(stderr, "shipped_game: %s\n", failure.message);
        return 1;
    }
    const Uint64 start = SDL_GetTicks();
    while (sounds.activeCount() > 0 && SDL_GetTicks() - start < 30000) {
        sounds.update();
        SDL_Delay(10);
    }
    const double seconds = static_cast<double>(SDL_GetTicks() - start) / 1000.0;
    if (sounds.activeCount() > 0) {
        std::fprintf(stderr, "shipped_game: the voice still plays after %.2f s\n", seconds);
        return 1;
    }
    if (sounds.voiceEndedEarly(&failure)) {
        std::fprintf(stderr, "shipped_game: %s\n", failure.message);
        return 1;
    }
    std::printf("voice: played %.2f s\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shipped_game FOLDER/\n");
        return 1;
    }
    std::printf("avcodec_license: %s\n", avcodec_license());
    for (const std::string& path : loadedFfmpeg()) std::printf("loaded: %s\n", path.c_str());
    std::fflush(stdout);
    if (!SDL_Init(SDL_INIT_EVENTS)) {
        std::fprintf(stderr, "shipped_game: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    const int status = playVoice(argv[1]);
    SDL_Quit();
    return status;
}
