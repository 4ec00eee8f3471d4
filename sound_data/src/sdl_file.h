// Internal: an SDL file stream owned by a unique_ptr, closed when it goes.
#pragma once

#include <SDL3/SDL_iostream.h>

#include <memory>

namespace kxport::sound::detail {

struct SdlFileCloser {
    void operator()(SDL_IOStream* io) const { SDL_CloseIO(io); }
};
using SdlFile = std::unique_ptr<SDL_IOStream, SdlFileCloser>;

inline bool readExactly(SDL_IOStream* io, void* into, std::size_t size) { return SDL_ReadIO(io, into, size) == size; }

}  // namespace kxport::sound::detail
