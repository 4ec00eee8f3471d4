// The sound engine: sound-effect table, SDL playback device, sixteen channels
// of SDL audio streams, voice bank indexes and the lifecycle clock that times
// fades.
//
// Thread rules: the system belongs to the thread that ran init (the game
// thread) and takes no lock of its own; only the clock is shared with SDL's
// event thread. SDL's audio thread consumes the bound streams under SDL's own
// locking, and feeds the playing voice from its stream's get callback under
// that stream's lock, which the game thread takes to reach the voice's state
// (playVoice below). A call of init (on an open system), close, soundCommand,
// update or activeCount from any other thread is dropped (activeCount gives 0,
// init false) and logged once per system as the audio warning
// "sound system: call from another thread dropped". Destruction may run on any
// thread once no other call runs.
//
// The system owns every stream and the device; it is neither copied nor moved
// (SDL holds the clock's address). While open it holds exactly one reference to
// SDL's audio subsystem (its own SDL_InitSubSystem(SDL_INIT_AUDIO)) and gives it
// back at close, so any number of init / close cycles work and a reference the
// application holds itself is left as it was. SDL_Quit, or quitting SDL's audio
// subsystem, destroys every stream and device itself and drops every reference:
// from then on the system only forgets its handles and gives nothing back
// (close, destruction, and the per-frame calls, which then act as on a closed
// system). Close keeps to that also when the application has started SDL audio
// again in between; per-frame calls are safe after SDL_Quit only until then.
#pragma once

#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_thread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxport/sound/lifecycle_clock.h"
#include "kxport/sound_data/sound_effect.h"
#include "kxport/sound_data/voice_index.h"  // VoiceEntry, VoiceBank

namespace kxport::sound {

namespace detail {
class DeviceWatch;
}

// Places a voice bank: given the bank's file name ("voiceevnt.bin" or
// "voicebtl.bin") and `path` = start-up folder + that name, returns true after
// setting `path` to the container to open, `offset` to the bank's first byte in
// it and `size` to the bank's length. Returning false leaves the file as found.
using VoiceLocator =
    std::function<bool(const std::string& fileName, std::string& path, std::int64_t& offset, std::int64_t& size)>;

// A playback slot. Free: no stream, sound -1, every other field zero.
struct SoundChannel {
    SDL_AudioStream* stream = nullptr;
    std::int32_t sound = -1;
    bool loop = false;
    std::uint8_t category = 0;  // index into SoundSystem::volumes
    bool fadeIn = false;        // direction of the fade in progress
    std::uint64_t fadeStartMs = 0;  // clock time at which the fade began
    std::int32_t fadeMs = 0;        // fade length; 0 = no fade
};

struct DrainingStream {
    std::int32_t key = 0;
    SDL_AudioStream* stream = nullptr;
};

// Bits of the 32-bit sound command word.
namespace command {
inline constexpr std::uint32_t kSoundMask = 0x00000FFF;
inline constexpr std::uint32_t kFadeIn40 = 0x00020000;
inline constexpr std::uint32_t kFadeIn10 = 0x00040000;
inline constexpr std::uint32_t kFadeIn20 = 0x00080000;
inline constexpr std::uint32_t kCategory1 = 0x00400000;
inline constexpr std::uint32_t kLoop = 0x00800000;
inline constexpr std::uint32_t kFadeOut40 = 0x02000000;
inline constexpr std::uint32_t kFadeOut10 = 0x04000000;
inline constexpr std::uint32_t kFadeOut20 = 0x08000000;
inline constexpr std::uint32_t kStop = 0x20000000;
inline constexpr std::int32_t kFadeUnitMs = 50;
}  // namespace command

inline constexpr std::size_t kChannelCount = 16;

// SoundSystem::deviceBufferMs: the buffer chosen for SDL's audio driver.
inline constexpr int kDeviceBufferPerDriver = -1;

// A voice that is stopped or cut off by another fades to silence over this
// many milliseconds (of the voice's own samples) instead of breaking off.
inline constexpr int kVoiceEndFadeMs = 5;

class SoundSystem {
public:
    SoundSystem() = default;
    ~SoundSystem();
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // Loads the sound table (the Vita bank at `vitaBankPath`, or else
    // `folder` + "sndeff.bin"; `folder` ends with its separator), starts SDL
    // audio (one SDL_InitSubSystem(SDL_INIT_AUDIO), the system's one reference),
    // opens the default playback device (with the buffer deviceBufferMs
    // asks for), attaches the clock, makes 16 free channels and reads the voice
    // indexes. Returns true when ready to play; on false no device is open and
    // the system holds no reference to SDL audio (a failure after SDL audio
    // started quits it again, once). Failures after the table step are logged
    // as SDL audio warnings; a table failure leaves SDL audio untouched. An open
    // system is closed first. The calling thread becomes the system's thread.
    // Nothing thrown by what init calls (the asset reader, the voice locator,
    // allocation) leaves it: init then closes what it opened, logs
    // "sound system: start-up failed (exception)" and returns false.
    //
    // On false, `failure` (when given; SDL_GetError() says the same) tells why:
    // the table step's failure ("<file>: <reason>": unreadable, badData,
    // overBudget or outOfMemory, as loadSoundTable and loadVitaBank report it,
    // so a missing "sndeff.bin" is named), noAudio ("no audio: ..."), noDevice
    // ("no audio device: ..."), sdl ("audio lifecycle clock: ..."),
    // wrongThread, or outOfMemory / unreadable for what was thrown.
    bool init(const std::string& folder, const std::string& vitaBankPath, Failure* failure = nullptr);

    // Releases every stream and the device, detaches the clock and gives back
    // the system's reference to SDL audio (one SDL_QuitSubSystem(SDL_INIT_AUDIO),
    // which stops SDL audio only when no one else holds it); keeps the table,
    // volumes and voice indexes. Safe to repeat and on a system never opened.
    // After SDL_Quit it only forgets the handles SDL has destroyed and quits
    // nothing.
    void close();

    // Plays, stops or fades the sound named by a command word. Drops what it
    // cannot serve, logging nothing. Allocates nothing beyond the SDL stream
    // of a play. A clip plays its whole sample frames; a trailing partial
    // frame is left out. Returns false when a play did not start, with the
    // reason in `failure` (when given; SDL_GetError() says the same): noDevice
    // ("sound system not open"), unreadable ("no such sound"), badData ("no
    // playable samples": a default clip or a layout SDL cannot take),
    // overBudget ("all 16 channels busy"), sdl (SDL refused the stream: its
    // reason) or wrongThread. Stops and fades always return true, also when
    // no channel plays the sound.
    bool soundCommand(std::uint32_t word, Failure* failure = nullptr);

    // Once per frame: advances fades, refills looping channels by whole clips,
    // frees finished one-shot channels and drained streams.
    void update();

    // Pauses all sound, as a game does for its pause menu or a minimised
    // window (SDL sends no background event on desktops): the device stops
    // taking audio (SDL_PauseAudioDevice), so every channel, the voice and
    // what drains stop where they are, and the clock stands still
    // (LifecycleClock::setHeld), so fades resume where they were. Sounds
    // started meanwhile wait with the rest. resume() goes on from there.
    // Both are idempotent and safe in every state: on a closed system they do
    // nothing; close ends a pause and init starts unpaused. Game thread; a
    // call from another thread is dropped as the commands are.
    void pause();
    void resume();
    // Whether pause() holds the system. Game thread; false from other threads.
    bool isPaused() const;

    // Audible category-1 sounds, plus the voice stream when it plays.
    std::uint32_t activeCount() const;

    // Whether the playback device was lost and no playback device has come
    // since. The system opens the default device, so SDL moves every stream
    // of the system to the device that next becomes the default, and what was
    // playing goes on there; meanwhile SDL takes what the streams hold at the
    // device's pace, unheard, so sounds end as they would have and nothing is
    // counted as playing for good. update logs the loss once, as the audio
    // warning "sound system: audio device lost", and the return, as the audio
    // information "sound system: audio device back". Heard through SDL's audio
    // device events, which SDL delivers when the application pumps events
    // (SDL_PollEvent): a program that never pumps does not hear of a loss,
    // and its sound still comes back. Game thread; false from other threads.
    bool deviceLost() const;

    // Sets the volume of category 0 or 1 (volumes[category]) to `gain`, held
    // to 0.0 .. 1.0; another category or a NaN gain is ignored. Playing
    // channels of that category take the new gain at once, fading ones at
    // their next update. Callable in any state, on the system's thread (a call
    // from another thread is dropped as the commands are).
    void setVolume(int category, float gain);

    // Voices. playVoice starts clip `clip` of voice bank `bank` (0 story, 1
    // battle) from voicePaths[bank] at voiceOffsets[bank] + the entry's offset,
    // through SDL's file calls. It reads the clip's head first (at most 512
    // bytes) and refuses what is neither AT9 nor CAF from it; a clip larger
    // than loadBudget() (asset_file.h) is refused before anything is read or
    // allocated; then the clip is read once, whole. An AT9 clip's first
    // superframe is decoded before playVoice returns, so a clip that does not
    // start fails here; the rest is decoded where SDL asks for it (below), a
    // superframe at a time, the encoder delay dropped and the end cut at the
    // clip's sample count. A delay of more than 64 superframes is not decoded
    // through: decoding starts one superframe before the first sample played
    // (that superframe sets up the decoder's overlap), so the call takes the
    // same time whatever the delay. A CAF clip of the formats the effects play
    // is fed from its samples the same way.
    //
    // A voice that was playing is cut off: it ends with a fade of
    // kVoiceEndFadeMs after what the device already holds, and its stream goes
    // to drainingStreams with key (bank << 16) | clip of that voice (a clip
    // number above 0xFFFF overlaps the bank's bits) until that has played.
    // voiceStream stays set, and activeCount counts it, until the voice has
    // played out and an update has seen it. Returns false, plays nothing and
    // leaves the voice that was playing alone when the system is not open
    // (noDevice), the bank or clip does not exist (unreadable) or has size 0
    // (badData, "voice clip of size 0": the index gives it nothing to play),
    // the clip is over the load budget (overBudget), the container cannot be
    // read or ends inside the clip (unreadable), the clip is neither AT9 nor a
    // playable CAF (badData), its first superframe does not decode (badData,
    // "voice <bank>/<clip>: superframe <n> does not decode"), the build has no
    // ATRAC9 decoder for an AT9 clip (badData, "ATRAC9 not built"), memory runs
    // out (outOfMemory), SDL refuses the stream (sdl) or the call comes from
    // another thread (wrongThread); the reason goes into `failure` (failure.h)
    // and one audio warning "voice: <message>" is logged. Nothing a refused
    // play allocated is kept. A superframe that fails to decode later ends the
    // voice there, with one audio warning at the next update.
    //
    // Feeding: the voice's stream has a get callback (SDL_SetAudioStreamGetCallback)
    // that SDL runs on its audio thread whenever the device needs more of the
    // voice; it decodes and hands over just what is asked, so the voice plays
    // on without a gap however long the game thread goes without update. The
    // decoder and the voice's playing state are guarded by that stream's lock:
    // SDL holds it around the callback, and the game thread takes it
    // (SDL_LockAudioStream) for every look at or change of that state.
    // Memory: playVoice allocates the clip's bytes (a successful play keeps
    // them until the voice after the next), a decoder per voice slot and, at
    // the first play, the voice player's fixed state (about 70 KiB); while the
    // voice streams, neither update nor the callback allocates anything of the
    // engine's own. SDL itself may take memory inside SDL_PutAudioStreamData
    // for its queue (SDL_malloc; SDL keeps freed chunks for reuse), and
    // libavcodec for its frames (av_malloc, pooled).
    bool playVoice(int bank, std::uint32_t clip, Failure* failure = nullptr);
    // Ends the voice: it fades to silence over kVoiceEndFadeMs after what the
    // device already holds, and its stream goes to drainingStreams, destroyed
    // by an update once that has played. Nothing when no voice.
    void stopVoice();
    // Fades the voice out linearly over `fadeMs` milliseconds of the clock,
    // as effect fades are timed (its gain moves at each update; 0 or less: at
    // once); at the end it stops as stopVoice does. A later play or stop wins.
    void stopVoice(int fadeMs);
    // Whether the voice started last by playVoice was cut short by a
    // superframe that failed to decode (its audio warning then); the reason,
    // "voice <bank>/<clip>: superframe <n> does not decode", goes into
    // `failure` (badData) when it was. A later playVoice that succeeds clears
    // it. Game thread; false from other threads.
    bool voiceEndedEarly(Failure* failure = nullptr) const;
    // True from a successful playVoice until the voice has played out (its
    // last sample taken by the device), been stopped (stopVoice, the end of a
    // stopVoice(ms) fade, a new voice) or ended early and played what it had.
    // Game thread; false from other threads.
    bool voicePlaying() const;
    // Seconds of the playing voice taken by the device so far, counted from
    // its first sample after the encoder delay: what the device has taken, of
    // which up to the device's buffer (deviceBufferMs) may not have been heard
    // yet. 0 when voicePlaying() is false. Game thread; 0 from other threads.
    double voiceSeconds() const;
    // The playing voice's length in seconds: its sample count (AT9: the fact
    // chunk's, after the delay; CAF: its whole frames) over its rate. 0 when
    // voicePlaying() is false. Game thread; 0 from other threads.
    double voiceLengthSeconds() const;
    // Sets voiceVolume, held to 0.0 .. 1.0 (NaN ignored), and gives it to the
    // playing voice at once. update also hands voiceVolume to the voice each
    // frame, so writing the field works too, from the next update.
    void setVoiceVolume(float gain);

    // Reads the story and battle voice indexes from `folder` (through
    // voiceLocator when set) and logs their sizes ("voices: ..." when the
    // story index has entries; "<container>: voice index not read" when
    // memory ran out or the locator threw). Called last by init, whose result
    // it never changes. Returns true when the index of every container found
    // was read. A container that cannot be opened, where no locator placed
    // one, is no failure: the game has no voices of that bank. Otherwise a
    // bank whose index was not read is left empty and the call returns false
    // with the first such bank's reason in `failure` (readVoiceIndex's:
    // "<path>: <reason>", unreadable, badData or outOfMemory; unreadable
    // "<container>: a hook of the application threw" for a locator that
    // threw). `notes`, when given, gets for each bank (0 story, 1 battle) one
    // EntryNote per entry made zero-size (kVoiceEntryPastEnd).
    bool loadVoiceBanks(const std::string& folder, Failure* failure = nullptr,
                        std::array<std::vector<EntryNote>, 2>* notes = nullptr);

    // Places voice bank `bank` (0 story, 1 battle) in the container at
    // `path`: the bank starts `offset` bytes in and is `size` bytes long (the
    // file's size when empty), as a voiceLocator would say. Its index is read
    // as readVoiceIndex reads it (voice_index.h: the same failures and notes)
    // and, once its table word passes the checks, voicePaths and voiceOffsets
    // name the place, so that playVoice finds the bank's clips there. The
    // bank's index is emptied first. False also for a bank other than 0 or 1
    // (unreadable, "no such voice bank"). Logs nothing. The system's thread.
    bool loadVoiceBank(int bank, const std::string& path, std::int64_t offset = 0,
                       std::optional<std::int64_t> size = std::nullopt, Failure* failure = nullptr,
                       std::vector<EntryNote>* notes = nullptr);

    // Voice bank state. Install voiceLocator before init for it to take part.
    std::array<std::string, 2> voicePaths;
    std::array<std::int64_t, 2> voiceOffsets{};
    VoiceLocator voiceLocator;
    std::array<VoiceBank, 2> voiceBanks;  // 0 story, 1 battle

    SDL_AudioStream* voiceStream = nullptr;
    std::vector<DrainingStream> drainingStreams;
    float voiceVolume = 0.8f;  // gain of voices, 0.0 .. 1.0
    std::array<float, 2> volumes{0.8f, 0.8f};  // gain of category 0 and 1
    std::vector<std::int32_t> category1Sounds;  // always played in category 1
    std::vector<SoundEffect> effects;           // position = sound number
    std::vector<SoundChannel> channels;         // 16 after init, none otherwise
    SDL_AudioDeviceID device = 0;
    LifecycleClock clock;
    // The playback device's buffer that init asks SDL for (docs/sound.md,
    // "Device buffer"). kDeviceBufferPerDriver, the default, asks what was
    // measured to play without gaps under CPU load for the driver SDL runs:
    // 2048 sample frames on "pulseaudio" (46 ms at 44.1 kHz), 512 on
    // "pipewire", 100 ms of the device's rate on any other. A positive value
    // asks that many milliseconds of the device's rate, at most 1000. 0 (or
    // another negative value) leaves it to SDL (1024 sample frames at 44.1 and
    // 48 kHz); so does an application that has set
    // SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES itself, whose choice stands.
    int deviceBufferMs = kDeviceBufferPerDriver;

private:
    bool play(std::uint32_t word, std::uint32_t index, Failure* failure);
    void fade(std::uint32_t word, std::uint32_t index);
    void stop(std::uint32_t index);
    bool start(const std::string& folder, const std::string& vitaBankPath, Failure* failure);
    bool failStart(Failure* failure, FailureKind kind, const char* what);
    void release();
    void forgetHandles();
    bool onOwnerThread() const;
    bool audioGone() const;
    // Hears the device's loss and return (device_watch.h); made at init.
    struct DeviceWatchDeleter {
        void operator()(detail::DeviceWatch* watch) const noexcept;
    };
    void noteDeviceChange();
    std::unique_ptr<detail::DeviceWatch, DeviceWatchDeleter> deviceWatch;
    // Voice playing state (voice_player.cpp); made at the first playVoice.
    struct VoicePlayer;
    struct VoicePlayerDeleter {
        void operator()(VoicePlayer* player) const noexcept;
    };
    void updateVoice();
    void dropVoice();
    void retireVoice();
    void noteEndedEarly();
    bool makeVoiceRoom(const char* path, Failure* out);
    bool startVoice(int bank, std::uint32_t clip, Failure* out);
    void handOverVoice(SDL_AudioStream* stream, float gain);
    std::unique_ptr<VoicePlayer, VoicePlayerDeleter> voice;
    bool audioTornDown() const;

    bool holdsAudio = false;  // an SDL_InitSubSystem(SDL_INIT_AUDIO) of init not yet given back
    bool paused = false;      // by pause(), until resume() or close
    std::atomic<SDL_ThreadID> owner{0};  // thread of the last init; 0 before
    mutable std::atomic<bool> strayCallLogged{false};
};

}  // namespace kxport::sound
