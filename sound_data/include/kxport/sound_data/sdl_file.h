// An SDL file stream owned by a unique_ptr, closed when it goes, and a read
// that takes as many SDL_ReadIO calls as the stream needs. Shared by the
// readers of the sound libraries that open files through SDL (asset files,
// voice indexes, voice clips). Any thread; one stream per thread at a time.
#pragma once

#include <SDL3/SDL_iostream.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kxport::sound::detail {

struct SdlFileCloser {
    void operator()(SDL_IOStream* io) const { SDL_CloseIO(io); }
};
using SdlFile = std::unique_ptr<SDL_IOStream, SdlFileCloser>;

// Reads `size` bytes into `into`; false when the stream ends or fails first.
// A stream may hand over less than asked at a time (SDL_ReadIO returns what it
// has), so it is asked again until it gives nothing.
inline bool readExactly(SDL_IOStream* io, void* into, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(into);
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = SDL_ReadIO(io, at + got, size - got);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

}  // namespace kxport::sound::detail
