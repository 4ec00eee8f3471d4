// Internal: fixed-width integer writes onto byte images, the counterpart of
// byte_reader.h. Appending may throw bad_alloc; callers catch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxport::sound::detail {

inline void appendBE(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendLE(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace kxport::sound::detail
