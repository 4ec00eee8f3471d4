// Any bytes as a voice clip, through SoundSystem::playVoice on SDL's dummy
// driver: a refusal with a reason, or a voice that streams to its end, is cut
// off by a second play of the same clip, and leaves nothing behind. The voice's
// streams are unbound and emptied by the target itself, so a clip is decoded
// to its end at once rather than at the speed of the device.
#include <SDL3/SDL.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kxport/sound/sound_system.h"

namespace {

struct Player {
    std::filesystem::path folder;
    kxport::sound::SoundSystem system;
    bool ready = false;

    Player() {
        std::random_device entropy;
        folder = std::filesystem::temp_directory_path() / ("kx-voice-fuzz-" + std::to_string(entropy()));
        std::filesystem::create_directories(folder);
        // A sound table of one empty entry: init needs one to start.
        std::ofstream((folder / "sndeff.bin").string(), std::ios::binary).write("\x08\0\0\0\0\0\0\0", 8);
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        ready = SDL_Init(SDL_INIT_EVENTS) && system.init(folder.string() + "/", "");
    }
    ~Player() {
        system.close();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Takes everything queued on the voice's stream and on the draining ones.
void drain(kxport::sound::SoundSystem& system, std::vector<std::uint8_t>& sink) {
    if (system.voiceStream != nullptr) {
        while (SDL_GetAudioStreamData(system.voiceStream, sink.data(), static_cast<int>(sink.size())) > 0) {
        }
    }
    for (const auto& entry : system.drainingStreams) {
        while (SDL_GetAudioStreamData(entry.stream, sink.data(), static_cast<int>(sink.size())) > 0) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kxport::sound;
    static Player player;
    kxfuzz::check(player.ready, "no sound system on the dummy driver");
    SoundSystem& system = player.system;
    const std::string path = (player.folder / "voicebtl.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    system.voicePaths[1] = path;
    system.voiceOffsets[1] = 0;
    system.voiceBanks[1] = {VoiceEntry{0, static_cast<std::uint32_t>(size)}};

    Failure failure;
    const bool played = system.playVoice(1, 0, &failure);
    if (!played) {
        kxfuzz::check(failure.kind != FailureKind::none && failure.message[0] != 0, "refusal without a reason");
        kxfuzz::check(system.voiceStream == nullptr, "a refusal left a voice");
        return 0;
    }
    kxfuzz::check(!failure && system.voiceStream != nullptr, "a play without a voice");
    SDL_UnbindAudioStream(system.voiceStream);
    // The same clip again: it plays again, and the first goes to drain.
    kxfuzz::check(system.playVoice(1, 0), "the same clip refused the second time");
    kxfuzz::check(system.drainingStreams.size() == 1 && system.drainingStreams[0].key == (1 << 16), "draining entry");
    SDL_UnbindAudioStream(system.voiceStream);
    SDL_UnbindAudioStream(system.drainingStreams[0].stream);

    std::vector<std::uint8_t> sink(1 << 16);
    // Each update decodes at least one superframe until the last; a clip of
    // this size has far fewer than this many.
    for (std::size_t round = 0; round < (std::size_t{1} << 22) && (system.voiceStream != nullptr || !system.drainingStreams.empty()); ++round) {
        drain(system, sink);
        system.update();
    }
    kxfuzz::check(system.voiceStream == nullptr && system.drainingStreams.empty(), "the voice never ends");
    return 0;
}
