#include "kxport/sound_data/failure.h"

#include <SDL3/SDL_error.h>

#include <cstring>

namespace kxport::sound {
namespace {

// Appends `text` to `out` (holding `used` bytes) without passing `capacity`
// less the terminator; a cut never splits a UTF-8 sequence.
std::size_t append(char* out, std::size_t used, std::size_t capacity, const char* text) {
    if (text == nullptr) return used;
    std::size_t n = std::strlen(text);
    const std::size_t room = capacity - 1 - used;
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    }
    std::memcpy(out + used, text, n);
    out[used + n] = '\0';
    return used + n;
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
        used = append(message, used, sizeof message, subject);
        used = append(message, used, sizeof message, ": ");
    }
    append(message, used, sizeof message, reason);
    if (failure != nullptr) {
        failure->kind = kind;
        std::memcpy(failure->message, message, sizeof message);
    }
    SDL_SetError("%s", message);
    return false;
}

}  // namespace kxport::sound
