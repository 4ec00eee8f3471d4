// Plays an AT9 voice through SoundSystem on the default device for
// scripts/measure_voices.sh, which records the device (the private null
// sink's monitor) and judges the recording. Not a test by itself.
//
//   voice_sink_player stalls|steady|stop|cutoff OUT_DIR
//
// The clip is an 8 s tone made at the device's rate and channel count, played
// at gain 1, so that the recording holds its samples unconverted. Writes
// OUT_DIR/reference.raw (libavcodec's decoding of the clip, 16-bit, interleaved,
// delay dropped and end cut) and prints "rate R channels C" first. Then:
// - stalls: update every 10 ms, except that the game thread stops calling it
//   for 0.3 s at 1.0 s, 1 s at 2.0 s and 2 s at 4.0 s, until the voice has
//   played out;
// - steady: update every 10 ms throughout, the stalls' control;
// - stop: stopVoice() at 1.5 s;
// - cutoff: at 1.5 s a new voice, a second of silence, cuts the tone off;
// both print "taken S" at that moment, S being voiceSeconds().
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atrac9_reference.h"
#include "atrac9_writer.h"
#include "byte_writer.h"
#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"

namespace {

namespace a9 = kxtest::atrac9;

int fail(const char* what) {
    std::fprintf(stderr, "voice_sink_player: %s: %s\n", what, SDL_GetError());
    return 1;
}

// The battle container: the tone, then a second of silence.
kxtest::Bytes container(const kxtest::Bytes& tone) {
    const kxtest::Bytes silence = kxtest::cafImage(kxtest::Bytes(2 * 22050, 0), 22050.0);
    kxtest::ByteWriter w;
    w.le(16, 4).le(tone.size(), 4).le(16 + tone.size(), 4).le(silence.size(), 4).raw(tone).raw(silence);
    return w.bytes;
}

bool writeReference(const a9::ToneClip& clip, const std::string& path) {
    const auto planes = a9::libavcodecDecode(clip.stream);
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = clip.options.encoderDelay; i < clip.options.encoderDelay + clip.options.sampleCount; ++i) {
        for (const auto& plane : planes) samples.push_back(static_cast<std::int16_t>(a9::toSixteenBit(plane[i])));
    }
    return !planes.empty() && SDL_SaveFile(path.c_str(), samples.data(), samples.size() * sizeof(std::int16_t));
}

// Runs the frame loop of `scenario` until the voice has played out.
void run(kxport::sound::SoundSystem& system, const std::string& scenario) {
    const Uint64 start = SDL_GetTicks();
    struct Stall {
        Uint64 atMs;
        Uint32 forMs;
    };
    const Stall stalls[] = {{1000, 300}, {2000, 1000}, {4000, 2000}};
    std::size_t nextStall = 0;
    bool acted = false;
    while (system.voicePlaying() || !system.drainingStreams.empty()) {
        const Uint64 now = SDL_GetTicks() - start;
        if (scenario == "stalls" && nextStall < 3 && now >= stalls[nextStall].atMs) {
            SDL_Delay(stalls[nextStall++].forMs);
            continue;
        }
        if ((scenario == "stop" || scenario == "cutoff") && !acted && now >= 1500) {
            acted = true;
            std::printf("taken %.4f\n", system.voiceSeconds());
            std::fflush(stdout);
            if (scenario == "stop") {
                system.stopVoice();
            } else {
                system.playVoice(1, 1);
            }
        }
        system.update();
        SDL_Delay(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice_sink_player stalls|steady|stop|cutoff OUT_DIR\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const std::string out = std::string(argv[2]) + "/";
    if (!SDL_Init(SDL_INIT_EVENTS)) return fail("SDL_Init");
    int status = 0;
    {
        kxtest::TempFolder folder;
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
        kxport::sound::SoundSystem system;
        if (!system.init(folder.path(), "")) return fail("init");
        SDL_AudioSpec spec;
        if (!SDL_GetAudioDeviceFormat(system.device, &spec, nullptr)) return fail("device format");
        unsigned rateIndex = 0;
        while (rateIndex < a9::kSampleRates.size() && a9::kSampleRates[rateIndex] != spec.freq) ++rateIndex;
        if (rateIndex == a9::kSampleRates.size() || spec.channels > 2) {
            std::fprintf(stderr, "voice_sink_player: no clip for a device at %d Hz, %d channels\n", spec.freq, spec.channels);
            return 1;
        }
        const int superframes = spec.freq * 8 / (a9::kFrameSamples[rateIndex] * 4);
        const a9::ToneClip clip = a9::toneClip(rateIndex, spec.channels == 2 ? 2 : 0, superframes, 3, 374, 100);
        folder.write("voicebtl.bin", container(clip.file));
        system.close();
        if (!system.init(folder.path(), "") || !writeReference(clip, out + "reference.raw")) return fail("set-up");
        std::printf("rate %d channels %d\n", spec.freq, spec.channels);
        std::fflush(stdout);
        system.setVoiceVolume(1.0f);
        kxport::sound::Failure failure;
        if (!system.playVoice(1, 0, &failure)) {
            std::fprintf(stderr, "voice_sink_player: %s\n", failure.message);
            status = 1;
        } else {
            run(system, scenario);
        }
        system.close();
    }
    SDL_Quit();
    return status;
}
