#include "kxport/sound_data/failure.h"

#include <SDL3/SDL_error.h>

#include <cstring>

namespace kxport::sound {
namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// Appends `text` to `out` (holding `used` bytes) without passing `capacity`
// less the terminator; a cut never splits a UTF-8 sequence.
std::size_t append(char* out, std::size_t used, std::size_t capacity, const char* text) {
    if (text == nullptr) return used;
    std::size_t n = std::strlen(text);
    const std::size_t room = capacity - 1 - used;
    if (n > room) {
        n = room;
        while (n > 0 && continuationByte(text[n])) --n;
    }
    std::memcpy(out + used, text, n);
    out[used + n] = '\0';
    return used + n;
}

constexpr char kShortened[] = "...";
constexpr std::size_t kSeparatorBytes = 2;  // ": "

// The part of `subject` that fits in `room` bytes: all of it, or "..." and as
// much of its end as fits (a path's end names the file), starting at a
// character boundary. Nothing when not even a few bytes of the end fit.
std::size_t appendSubject(char* out, std::size_t capacity, const char* subject, std::size_t room) {
    const std::size_t length = std::strlen(subject);
    if (length <= room) return append(out, 0, capacity, subject);
    constexpr std::size_t kMinimumEnd = 8;
    if (room < sizeof kShortened - 1 + kMinimumEnd) return 0;
    std::size_t from = length - (room - (sizeof kShortened - 1));
    while (from < length && continuationByte(subject[from])) ++from;
    const std::size_t used = append(out, 0, capacity, kShortened);
    return append(out, used, capacity, subject + from);
}

}  // namespace

const char* failureKindName(FailureKind kind) noexcept {
    switch (kind) {
    case FailureKind::none: return "";
    case FailureKind::unreadable: return "unreadable";
    case FailureKind::badData: return "bad data";
    case FailureKind::overBudget: return "over budget";
    case FailureKind::outOfMemory: return "out of memory";
    case FailureKind::noAudio: return "no audio";
    case FailureKind::noDevice: return "no audio device";
    case FailureKind::sdl: return "SDL error";
    case FailureKind::wrongThread: return "wrong thread";
    }
    return "";
}

bool reportFailure(Failure* failure, FailureKind kind, const char* subject, const char* reason) noexcept {
    char message[Failure::kMessageCapacity];
    message[0] = '\0';
    std::size_t used = 0;
    if (subject != nullptr && subject[0] != '\0') {
        // The reason is kept whole; the subject gets what room is left.
        const std::size_t reasonBytes = reason == nullptr ? 0 : std::strlen(reason);
        const std::size_t room = sizeof message - 1;
        if (reasonBytes + kSeparatorBytes < room) {
            used = appendSubject(message, sizeof message, subject, room - reasonBytes - kSeparatorBytes);
            if (used > 0) used = append(message, used, sizeof message, ": ");
        }
    }
    append(message, used, sizeof message, reason);
    if (failure != nullptr) {
        failure->kind = kind;
        std::memcpy(failure->message, message, sizeof message);
        failure->reasonAt = static_cast<std::uint16_t>(used);
    }
    SDL_SetError("%s", message);
    return false;
}

}  // namespace kxport::sound
