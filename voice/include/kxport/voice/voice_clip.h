// Voice clips: the clips of the story and battle voice containers, AT9
// (ATRAC9 in RIFF WAVE) or CAF. What the engine and the tools agree on about
// them lives here: the containers' names, how a clip is recognised (and the
// one reason given when it is neither), and the PCM of an AT9 clip, decoded a
// superframe at a time through the ATRAC9 entry points with the encoder delay
// dropped and the end cut at the fact sample count. Whether this build has the
// ATRAC9 decoder is known here alone (atrac9Built).
//
// No audio device and no file is touched: the callers read the bytes. Nothing
// throws; failures are reported as failure.h says (reportFailure: the kind,
// the reason with no file named, and SDL's error set).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kxport/atrac9/configuration.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/sound_data/failure.h"
#include "kxport/sound_data/sound_effect.h"

namespace kxport::sound {

// The container file of each voice bank (0 story, 1 battle) in the start-up
// folder, as the engine opens it.
inline constexpr std::array<const char*, 2> kVoiceContainerNames{"voiceevnt.bin", "voicebtl.bin"};

// The bank (0 or 1) whose container `fileName` (a name without its folder)
// names, whatever the case of its ASCII letters (disc images spell them in
// upper case); -1 for any other name. Any thread.
int voiceBankOfName(std::string_view fileName) noexcept;

// Reasons (badData) of recogniseVoiceHead, recogniseVoiceClip and At9Source.
inline constexpr const char* kVoiceNotAt9OrCaf = "not an AT9 or CAF clip";
inline constexpr const char* kVoiceNoAtrac9 = "ATRAC9 not built";  // builds without kxport::atrac9
inline constexpr const char* kVoiceDecoderRefused = "ATRAC9 decoder refused the clip";
// Why a clip has nothing to play: an entry of size 0 (its index entry runs
// past the bank's end, or says so).
inline constexpr const char* kVoiceEmptyClip = "voice clip of size 0";

// The most samples one ATRAC9 superframe decodes to, all channels together.
using atrac9::kMaxSuperframeSamples;

// Whether this build decodes AT9 clips (kxport::atrac9 was built). Without it
// AT9 clips are still recognised, and refused by At9Source (kVoiceNoAtrac9).
bool atrac9Built() noexcept;

enum class VoiceCodec : std::uint8_t { none, at9, caf };

// Judges a clip of `length` bytes from its first `available` bytes (the whole
// clip, or a head of it): "caff" opens a CAF clip, "RIFF" an AT9 clip whose
// head is then checked as far as `available` reaches (readAt9Head); anything
// else is neither (kVoiceNotAt9OrCaf). For none, `failure` holds badData and
// the reason: the AT9 reader's for a RIFF file, kVoiceNotAt9OrCaf otherwise.
// Reads only inside [bytes, bytes + min(available, length)), allocates
// nothing. Any thread.
VoiceCodec recogniseVoiceHead(const std::uint8_t* bytes, std::size_t available, std::size_t length,
                              Failure* failure = nullptr);

// A recognised clip. Owns a CAF clip's samples; an AT9 clip's bytes stay the
// caller's.
struct VoiceClip {
    VoiceCodec codec = VoiceCodec::none;
    At9Stream at9;    // at9: as its header says
    SoundEffect caf;  // caf: the clip

    int sampleRate() const noexcept;  // Hz; 0 for none
    int channels() const noexcept;    // 0 for none
    // Sample frames to play: an AT9 clip's fact count, a CAF clip's whole
    // frames (at most what one SDL put takes, 2^31 - 1 bytes); 0 for none.
    std::uint64_t frames() const noexcept;
    // frames() over the rate; negative when there is no rate.
    double seconds() const noexcept;
};

// Recognises the whole clip of `length` bytes at `bytes`: as
// recogniseVoiceHead says, then read by its reader (readAt9File,
// readCafClip). False when it is neither, with the reason in `failure`
// (badData as recogniseVoiceHead and the readers say, or outOfMemory for a
// CAF clip's samples); `clip` is then left with codec none. Any thread.
bool recogniseVoiceClip(const std::uint8_t* bytes, std::size_t length, VoiceClip& clip, Failure* failure = nullptr);

// Writes "superframe <n> does not decode" into `out` (`capacity` bytes, NUL
// included): the reason given for a superframe that does not decode.
// Allocates nothing, sets no error. Any thread.
void brokenSuperframeReason(std::size_t superframe, char* out, std::size_t capacity) noexcept;

// The PCM of one AT9 clip at a time: interleaved signed 16-bit samples at the
// clip's rate and channels, handed out a superframe at a time, the encoder
// delay dropped and the end cut at the fact sample count. Holds one decoder
// (made by the first open, kept from clip to clip until release or
// destruction) and one superframe of samples (kMaxSuperframeSamples, inside
// the object: no allocation after open). One thread at a time; the engine
// drives it from SDL's audio thread under its stream's lock.
class At9Source {
public:
    enum class Step : std::uint8_t {
        samples,  // `frames` frames at `samples` (0 while the delay is dropped)
        end,      // nothing left: the count was reached (or the data ended; framesLeft says)
        broken,   // superframe brokenSuperframe() does not decode; nothing more comes
    };

    At9Source() = default;
    ~At9Source();
    At9Source(const At9Source&) = delete;
    At9Source& operator=(const At9Source&) = delete;

    // Sets the source over the AT9 file at `bytes` (not copied: it must stay
    // as it is while the source is used), which readAt9File read into `at9`,
    // and goes to its start (rewind()). The decoder must see the stream as
    // the header does (channels, superframe size, samples per superframe, at
    // most kMaxSuperframeSamples). False with badData (kVoiceNoAtrac9,
    // kVoiceDecoderRefused) or outOfMemory (no decoder) in `failure`.
    bool open(const std::uint8_t* bytes, const At9Stream& at9, Failure* failure = nullptr);
    // Back to the clip's start. A delay of more than `decodedDelaySuperframes`
    // whole superframes is not decoded through: decoding starts one
    // superframe before the first sample played (that superframe sets up the
    // decoder's overlap), so a start takes the same time whatever the delay.
    void rewind(std::size_t decodedDelaySuperframes = SIZE_MAX) noexcept;
    // Decodes the next superframe. `samples` stays valid until the next call.
    Step next(const short*& samples, std::size_t& frames) noexcept;
    // Sample frames of the fact count not handed out yet.
    std::uint64_t framesLeft() const noexcept { return toHand_; }
    std::size_t brokenSuperframe() const noexcept { return broken_; }
    const At9Stream& stream() const noexcept { return at9_; }
    // Gives the decoder back (a later open makes another).
    void release() noexcept;

private:
    const std::uint8_t* bytes_ = nullptr;
    At9Stream at9_;
    void* decoder_ = nullptr;
    int framesInSuperframe_ = 0;
    std::size_t frameSamples_ = 0;  // per channel
    std::size_t next_ = 0;          // superframe to decode next
    std::size_t broken_ = 0;
    std::uint32_t toSkip_ = 0;  // delay still to drop, per channel
    std::uint64_t toHand_ = 0;  // fact samples still to hand out, per channel
    std::array<short, kMaxSuperframeSamples> pcm_{};
};

}  // namespace kxport::sound
