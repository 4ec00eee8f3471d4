// How the sound libraries (kxport::sound_data and kxport::sound) report a
// failure: the call returns false (or its documented failure value) and, when
// the caller passed a Failure, fills it with a kind for the program and a
// one-line English message for a person. The same message is also set as SDL's
// error string, so SDL-minded callers can read it through SDL_GetError() on
// the calling thread (a thread SDL did not start keeps that text until it
// calls SDL_CleanupTLS, as for any SDL error).
//
// Recording a failure allocates nothing: the message lives in the Failure
// itself. A Failure is a plain value; each thread uses its own.
//
// Exceptions: no function of either library lets an exception out, bad_alloc
// included. Running out of memory is reported as FailureKind::outOfMemory;
// an exception thrown by an application's hook (AssetReader, VoiceLocator) is
// reported as the failure of the read it served.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxport::sound {

enum class FailureKind : std::uint8_t {
    none = 0,     // no failure recorded
    unreadable,   // the input could not be read: missing file, read error, a hook that refused or threw
    badData,      // the bytes break the rules of their format
    overBudget,   // the load would keep more sample bytes than loadBudget(), or every playback channel is taken
    outOfMemory,  // an allocation failed
    noAudio,      // SDL's audio subsystem did not start
    noDevice,     // no playback device could be opened
    sdl,          // another SDL call failed; the message carries SDL's reason
    wrongThread,  // the object belongs to another thread
};

struct Failure {
    static constexpr std::size_t kMessageCapacity = 256;  // bytes, the terminating NUL included

    FailureKind kind = FailureKind::none;
    // NUL-terminated; "<file>: <reason>" when a file is concerned. When the
    // whole line does not fit, the file is shortened from its front
    // ("...<end of the path>") so that the reason stays whole; only a reason
    // longer than the record on its own is cut, at a character boundary.
    char message[kMessageCapacity] = {};
    // Where the reason starts in `message` (0 when no file is named).
    std::uint16_t reasonAt = 0;

    explicit operator bool() const noexcept { return kind != FailureKind::none; }
    // The reason alone, without the file: for a caller that names the file
    // itself. Points into `message`.
    const char* reason() const noexcept { return message + reasonAt; }
};

// Failures of the loaders that say nothing about the file's format.
inline constexpr const char* kLoadOverBudget = "over the load budget";
inline constexpr const char* kLoadOutOfMemory = "out of memory";

// Why entry `index` of a table, bank or voice index became its substitute (a
// default clip, a zero-size voice) or was read only in part. `reason` is
// static text, one of the reader's documented messages; compare it by content
// (each unit that includes a header may hold its own copy of a message).
struct EntryNote {
    std::uint32_t index = 0;
    const char* reason = "";
};

// A word for the kind: "unreadable", "bad data", "over budget", "out of
// memory", "no audio", "no audio device", "SDL error", "wrong thread"; "" for
// none. Static text. Any thread.
const char* failureKindName(FailureKind kind) noexcept;

// Records a failure: writes `kind` and the message "<subject>: <reason>" (only
// `reason` when `subject` is null or empty; either may be null; a long subject
// shortened as Failure::message says) and where the reason starts into *failure
// when `failure` is not null, and sets SDL's error string to the message.
// Always returns false, so that a reader can end with `return reportFailure(...)`.
// Allocates nothing of its own (SDL keeps one error buffer per thread). Any thread.
bool reportFailure(Failure* failure, FailureKind kind, const char* subject, const char* reason) noexcept;

}  // namespace kxport::sound
