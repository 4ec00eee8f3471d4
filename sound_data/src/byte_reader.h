// Internal: fixed-width integer reads from byte images. Callers check bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kxport::sound::detail {

inline std::uint16_t readU16LE(const std::uint8_t* p) {
    // The bytes are promoted to int before the shift, so no bit is lost: FE FF gives 0xFFFE.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readU32LE(const std::uint8_t* p) {
    // Each byte becomes an unsigned 32-bit value before its shift, so a top byte of 0x80 or more
    // never lands in an int's sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint32_t readU32BE(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t readU64BE(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(readU32BE(p)) << 32) | readU32BE(p + 4);
}

inline double readF64BE(const std::uint8_t* p) {
    const std::uint64_t bits = readU64BE(p);
    double value;
    // The bits are assembled as an integer first, so the copy gives the same double on a host of
    // either byte order.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool hasTag(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// True when [offset, offset + size) lies inside a buffer of `length` bytes.
inline bool fits(std::uint64_t offset, std::uint64_t size, std::size_t length) {
    // Subtracting after the first test cannot wrap: offset 8, size 0xFFFFFFFF and length 100
    // compare the size with 92 and fail.
    return offset <= length && size <= length - offset;
}

}  // namespace kxport::sound::detail
