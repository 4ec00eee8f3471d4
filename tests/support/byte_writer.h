// Builds little- and big-endian byte images field by field for the readers' tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kxtest {

using Bytes = std::vector<std::uint8_t>;

// Calls chain because each returns the writer: most append to `bytes`, while putLe writes at an
// absolute offset, and later appends continue from whatever end it leaves.
struct ByteWriter {
    Bytes bytes;

    ByteWriter& tag(const char* text) {
        // strlen leaves out the terminating null, so "caff" adds exactly four bytes.
        bytes.insert(bytes.end(), text, text + std::strlen(text));
        return *this;
    }
    ByteWriter& be(std::uint64_t value, int width) {
        // Shifts must stay below 64, so `width` is at most 8; higher bytes are dropped:
        // be(0x12345, 2) appends 23 45.
        for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteWriter& le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteWriter& f64be(double value) {
        std::uint64_t bits;
        // Copies the bit pattern, where a cast would convert the number.
        std::memcpy(&bits, &value, sizeof bits);
        return be(bits, 8);
    }
    ByteWriter& raw(const Bytes& more) {
        // `more` must not be this writer's own `bytes`: insert forbids a range from the same
        // vector.
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    ByteWriter& zeros(std::size_t count) {
        bytes.resize(bytes.size() + count, 0);
        return *this;
    }
    // Writes `value` little-endian at `at`, growing the image as needed.
    ByteWriter& putLe(std::size_t at, std::uint64_t value, int width) {
        // Only grows, zero-filling any gap: four bytes at 8 in an empty image make it 12 long.
        if (bytes.size() < at + static_cast<std::size_t>(width)) bytes.resize(at + static_cast<std::size_t>(width), 0);
        for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
};

}  // namespace kxtest
