// kxsound play: one sound through the engine's SoundSystem on the default
// device, driven by the engine's own command words and per-frame update.
#include <SDL3/SDL.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "commands.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/asset_file.h"
#include "platform.h"
#include "sound_file.h"
#include "voice_clip.h"

namespace kxport::kxsound {
namespace {

namespace command = sound::command;

// The engine reads its table through the asset hook under this root, so any
// file name (and a lone CAF clip, wrapped in a table) can be played.
constexpr const char* kRoot = "kxsound:/";
constexpr std::uint32_t kFrameMs = 10;

std::uint32_t fadeInBits(int ms) {
    return ms == 500 ? command::kFadeIn10 : ms == 1000 ? command::kFadeIn20 : command::kFadeIn40;
}
std::uint32_t fadeOutBits(int ms) {
    return ms == 500 ? command::kFadeOut10 : ms == 1000 ? command::kFadeOut20 : command::kFadeOut40;
}

// The engine's log lines stay out of the tool's output: its failures come
// back as failure records, which the tool reports in its own one-line form.
struct LogMute {
    SDL_LogOutputFunction previous = nullptr;
    void* previousData = nullptr;
    LogMute() {
        SDL_GetLogOutputFunction(&previous, &previousData);
        SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    }
    ~LogMute() { SDL_SetLogOutputFunction(previous, previousData); }
    LogMute(const LogMute&) = delete;
    LogMute& operator=(const LogMute&) = delete;
};

const sound::SoundChannel* channelOf(const sound::SoundSystem& system, std::uint32_t soundNumber) {
    for (const sound::SoundChannel& c : system.channels) {
        if (c.stream != nullptr && c.sound == static_cast<std::int32_t>(soundNumber)) return &c;
    }
    return nullptr;
}

const char* stateOf(const sound::SoundChannel& c) {
    if (c.fadeMs > 0) return c.fadeIn ? "fading in" : "fading out";
    return c.loop ? "looping" : "playing";
}

// Starts the engine on `image`, served under kRoot as a bank or as "sndeff.bin".
bool startEngine(sound::SoundSystem& system, const std::vector<std::uint8_t>& image, bool bank,
                 sound::Failure& failure) {
    const std::string name = bank ? "bank" : "sndeff.bin";
    sound::installAssetReader(kRoot, [&](const std::string& wanted, std::vector<std::uint8_t>& bytes) {
        if (wanted != name) return false;
        bytes = image;
        return true;
    });
    const bool ok = system.init(kRoot, bank ? std::string(kRoot) + name : std::string(), &failure);
    sound::removeAssetReader();
    return ok;
}

// What the frame loop asks of the playing sound.
struct Playing {
    const char* what;  // "sound" or "voice", for the closing line
    std::uint32_t number;
    double seconds;                              // length shown beside the time; negative: none
    std::function<void()> stop;                  // at once, for a signal
    std::function<void()> fadeOut;               // over options.fadeOutMs
    std::function<SDL_AudioStream*()> stream;    // null once it has played out
    std::function<const char*(bool fadeSent)> state;
};

// The time the playback device was lost, as the engine tells it: its device
// events arrive when the program pumps SDL's events, which a frame does.
struct DeviceLoss {
    std::uint64_t lostMs = 0;
    std::uint64_t sinceMs = 0;  // SDL_GetTicks when the current loss began; 0 when the device is there

    void frame(const sound::SoundSystem& system) {
        const std::uint64_t now = SDL_GetTicks();
        if (system.deviceLost() && sinceMs == 0) sinceMs = now;
        if (!system.deviceLost() && sinceMs != 0) {
            lostMs += now - sinceMs;
            sinceMs = 0;
        }
    }
    bool happened() const { return lostMs > 0 || sinceMs != 0; }
    double seconds() const {
        return static_cast<double>(lostMs + (sinceMs != 0 ? SDL_GetTicks() - sinceMs : 0)) / 1000.0;
    }
};

// A play that lost its device for a tenth of a second or more has not been
// heard whole: it fails (1) saying for how long, unless a signal ended it.
// Shorter losses, which PipeWire shows now and then under load, the device
// back by the next frame, are not counted.
Status reportDeviceLoss(const Status& result, const DeviceLoss& loss) {
    constexpr double kCountedLossSeconds = 0.1;
    if (!result.ok() || !loss.happened() || loss.seconds() < kCountedLossSeconds) return result;
    char text[128];
    std::snprintf(text, sizeof text, "the audio device was lost for %.2f s of the play; that much was not heard",
                  loss.seconds());
    return Status::fail(kExitFailure, "", text);
}

// Runs the engine's frames until the sound has played out, faded out or a
// stop signal came; draws the one-line display on a terminal and prints
// "<what> N: <how it ended> after S s". Returns the signal's status, a
// failure when the device was lost meanwhile, or ok.
Status runFrames(const PlayOptions& options, const Console& console, sound::SoundSystem& system, const Playing& playing) {
    Status result;
    std::string ending;
    const std::uint64_t start = SDL_GetTicks();
    std::uint64_t lastDraw = 0;
    bool fadeSent = false;
    DeviceLoss loss;
    for (;;) {
        const double elapsed = static_cast<double>(SDL_GetTicks() - start) / 1000.0;
        if (const int signal = stopSignal("play"); signal != 0) {
            playing.stop();
            ending = std::string("stopped by ") + stopName(signal);
            result.code = stopStatus(signal);
            break;
        }
        if (options.fadeOutAfter >= 0 && !fadeSent && elapsed >= options.fadeOutAfter) {
            playing.fadeOut();
            fadeSent = true;
        }
        SDL_PumpEvents();
        system.update();
        loss.frame(system);
        SDL_AudioStream* stream = playing.stream();
        if (stream == nullptr) {
            ending = fadeSent ? "faded out" : "ended";
            break;
        }
        const std::uint64_t now = SDL_GetTicks();
        if (console.terminal && !console.quiet && now - lastDraw >= 100) {
            lastDraw = now;
            char length[32] = "";
            if (playing.seconds >= 0) std::snprintf(length, sizeof length, " / %.2f s", playing.seconds);
            char line[160];
            std::snprintf(line, sizeof line, "\r  %7.2f s%s  gain %.2f  %-10s", elapsed, length,
                          static_cast<double>(SDL_GetAudioStreamGain(stream)), playing.state(fadeSent));
            console.err << line << std::flush;
        }
        SDL_Delay(kFrameMs);
    }
    if (console.terminal && !console.quiet) console.err << '\n';
    char tail[96];
    std::snprintf(tail, sizeof tail, "%s %u: %s after %.2f s", playing.what, playing.number, ending.c_str(),
                  static_cast<double>(SDL_GetTicks() - start) / 1000.0);
    console.out << tail << '\n';
    return reportDeviceLoss(result, loss);
}

// Plays the sound on a running SDL; the engine and the log hook are gone when
// it returns, before SDL is shut down.
Status playSound(const PlayOptions& options, const Console& console, const SoundFile& file,
                 const std::vector<std::uint8_t>& image) {
    const LogMute mute;
    sound::SoundSystem system;
    sound::Failure failure;
    if (!startEngine(system, image, file.kind == FileKind::Bank, failure)) {
        return Status::fail(kExitFailure, file.path, failure.message);
    }
    const sound::SoundEffect& clip = file.effects[options.sound];
    const std::uint32_t n = options.sound;
    if (options.volume >= 0) system.setVolume(options.category, static_cast<float>(options.volume));
    const std::uint32_t word = n | (options.loop ? command::kLoop : 0u) | (options.category == 1 ? command::kCategory1 : 0u);
    if (!system.soundCommand(word, &failure)) {
        return Status::fail(exitCodeFor(failure.kind), file.path, "sound " + std::to_string(n) + " did not start: " + failure.reason());
    }
    if (options.fadeInMs > 0) system.soundCommand(n | fadeInBits(options.fadeInMs));
    const double seconds = clipSeconds(clip);
    char head[512];
    std::snprintf(head, sizeof head, "sound %u of %s: %.3f s, %d Hz, %d ch, %s, category %d at volume %.2f%s", n,
                  file.path.c_str(), seconds, clip.sampleRate, clip.channelCount, formatName(clip).c_str(), options.category,
                  static_cast<double>(system.volumes[static_cast<std::size_t>(options.category)]), options.loop ? ", looping" : "");
    console.note(head);

    const Playing playing{"sound", n, seconds, [&] { system.soundCommand(n | command::kStop); },
                          [&] { system.soundCommand(n | fadeOutBits(options.fadeOutMs)); },
                          [&]() -> SDL_AudioStream* {
                              const sound::SoundChannel* channel = channelOf(system, n);
                              return channel == nullptr ? nullptr : channel->stream;
                          },
                          [&](bool) { return stateOf(*channelOf(system, n)); }};
    return runFrames(options, console, system, playing);
}

// "ATRAC9, 48000 Hz, 1 ch, 2.500 s" for the clip of voice entry `number`, or
// its size when the clip is not recognised (playVoice then says why).
std::string voiceDescription(const SoundFile& file, std::uint32_t number, sound::VoiceClip& clip) {
    Bytes bytes;
    if (!readVoiceEntry(file, number, bytes).ok() || !recogniseVoiceEntry(bytes, clip).ok()) {
        return std::to_string(file.voices[number].size) + " bytes";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s, %d Hz, %d ch, %.3f s", clip.codec == sound::VoiceCodec::at9 ? "ATRAC9" : "CAF",
                  clip.sampleRate(), clip.channels(), clip.seconds());
    return text;
}

// Plays voice `options.sound` of a voice container through playVoice: the
// story bank when the file is named "voiceevnt.bin" (in any case), else the
// battle bank, placed in the file as a voice locator would place it.
Status playVoiceClip(const PlayOptions& options, const Console& console, const SoundFile& file) {
    const LogMute mute;
    sound::SoundSystem system;
    sound::Failure failure;
    // The engine starts on a sound table; one empty entry is enough.
    if (!startEngine(system, {8, 0, 0, 0, 0, 0, 0, 0}, false, failure)) {
        return Status::fail(kExitFailure, file.path, failure.message);
    }
    const int bank = voiceBankOfPath(file.path) == 0 ? 0 : 1;
    if (!system.loadVoiceBank(bank, file.path, 0, std::nullopt, &failure)) {
        return Status::fail(exitCodeFor(failure.kind), "", failure.message);
    }
    if (options.volume >= 0) system.setVoiceVolume(static_cast<float>(options.volume));
    const std::uint32_t n = options.sound;
    sound::VoiceClip clip;
    const std::string description = voiceDescription(file, n, clip);
    if (!system.playVoice(bank, n, &failure)) return Status::fail(exitCodeFor(failure.kind), "", failure.message);
    char head[512];
    std::snprintf(head, sizeof head, "voice %u of %s (%s bank): %s at voice volume %.2f", n, file.path.c_str(),
                  bank == 0 ? "story" : "battle", description.c_str(), static_cast<double>(system.voiceVolume));
    console.note(head);

    const Playing playing{"voice", n, clip.seconds(), [&] { system.stopVoice(); }, [&] { system.stopVoice(options.fadeOutMs); },
                          [&] { return system.voiceStream; },
                          [](bool fadeSent) { return fadeSent ? "fading out" : "playing"; }};
    const Status result = runFrames(options, console, system, playing);
    // A clip that breaks off part way has not played: it fails as a bad clip.
    if (result.ok() && system.voiceEndedEarly(&failure)) return Status::fail(kExitBadData, file.path, failure.message);
    return result;
}

// Options of the sound effects that a voice does not take: it plays once, on
// its own volume.
Status refuseEffectOptions(const PlayOptions& options, const SoundFile& file) {
    const char* option = options.loop ? "--loop" : options.fadeInMs > 0 ? "--fade-in" : options.categoryGiven ? "--category" : nullptr;
    if (option == nullptr) return {};
    return Status::fail(kExitUsage, file.path, std::string(option) + " is for sound effects; a voice plays once at the voice volume");
}

}  // namespace

int runPlay(const PlayOptions& options, const Console& console) {
    SoundFile file;
    if (Status s = openSoundFile(options.file, false, file); !s.ok()) return console.report(s);
    if (file.kind == FileKind::Voice) {
        if (Status s = refuseEffectOptions(options, file); !s.ok()) return console.report(s);
        if (options.sound >= file.voices.size()) {
            return console.report(Status::fail(kExitUsage, file.path, "no voice " + std::to_string(options.sound) +
                                                                          " (it holds " + std::to_string(file.voices.size()) + ")"));
        }
        if (!SDL_Init(SDL_INIT_EVENTS)) return console.report(Status::fail(kExitFailure, "", std::string("SDL: ") + SDL_GetError()));
        const Status status = playVoiceClip(options, console, file);
        SDL_Quit();
        return console.report(status);
    }
    if (options.sound >= file.entries.size()) {
        return console.report(Status::fail(kExitUsage, file.path, "no sound " + std::to_string(options.sound) +
                                                                      " (it holds " + std::to_string(file.entries.size()) + ")"));
    }
    const sound::SoundEffect& clip = file.effects[options.sound];
    if (clip.samples.empty()) {
        const std::string why = file.entries[options.sound].message;
        return console.report(Status::fail(kExitBadData, file.path, "sound " + std::to_string(options.sound) +
                                                                        " has no samples" + (why.empty() ? "" : " (" + why + ")")));
    }
    std::vector<std::uint8_t> image;
    if (Status s = readInput(file.path, image); !s.ok()) return console.report(s);
    if (file.kind == FileKind::Caf) {
        Bytes table;
        tableImage({image}, {0}, table);
        image = std::move(table);
    }

    if (!SDL_Init(SDL_INIT_EVENTS)) return console.report(Status::fail(kExitFailure, "", std::string("SDL: ") + SDL_GetError()));
    const Status status = playSound(options, console, file, image);
    SDL_Quit();
    return console.report(status);
}

}  // namespace kxport::kxsound
