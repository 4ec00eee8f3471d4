// One sound-effect clip in memory, in the format its audio stream is created with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kxport::sound {

// An immutable run of sample bytes whose storage is shared by every copy, so
// that clips naming the same bytes hold them once. A value may be a view into a
// larger shared buffer (see view()); the buffer lives as long as any view of it.
// Copying and reading are safe from any thread; the bytes never change.
class SampleBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    SampleBytes() = default;
    // Takes over `bytes` (moved in; an empty list allocates nothing).
    SampleBytes(std::vector<std::uint8_t> bytes) {  // NOLINT(google-explicit-constructor): a byte list is a clip's samples
        if (bytes.empty()) return;
        auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        data_ = owner->data();
        size_ = owner->size();
        owner_ = std::move(owner);
    }
    SampleBytes(std::initializer_list<std::uint8_t> bytes) : SampleBytes(std::vector<std::uint8_t>(bytes)) {}
    // The `size` bytes at `data`, which `owner` keeps alive and which nobody
    // changes any more (a block its maker has filled and now hands over). A
    // size of 0 gives the empty value and lets `owner` go.
    SampleBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) noexcept {
        if (size == 0) return;
        owner_ = std::move(owner);
        data_ = data;
        size_ = size;
    }

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

    // The `count` bytes from `offset` on, sharing this value's storage.
    // Requires offset + count <= size().
    SampleBytes view(std::size_t offset, std::size_t count) const noexcept {
        SampleBytes part;
        if (count == 0) return part;
        part.owner_ = owner_;
        part.data_ = data_ + offset;
        part.size_ = count;
        return part;
    }

    // True when both hold storage and share it (no bytes are compared).
    bool sharesStorageWith(const SampleBytes& other) const noexcept {
        return owner_ != nullptr && owner_ == other.owner_;
    }

    friend bool operator==(const SampleBytes& a, const SampleBytes& b) noexcept { return same(a.data_, a.size_, b.data_, b.size_); }
    friend bool operator!=(const SampleBytes& a, const SampleBytes& b) noexcept { return !(a == b); }
    friend bool operator==(const SampleBytes& a, const std::vector<std::uint8_t>& b) noexcept {
        return same(a.data_, a.size_, b.data(), b.size());
    }
    friend bool operator!=(const SampleBytes& a, const std::vector<std::uint8_t>& b) noexcept { return !(a == b); }
    friend bool operator==(const std::vector<std::uint8_t>& a, const SampleBytes& b) noexcept { return b == a; }
    friend bool operator!=(const std::vector<std::uint8_t>& a, const SampleBytes& b) noexcept { return !(b == a); }

private:
    static bool same(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize) noexcept {
        return aSize == bSize && (aSize == 0 || std::memcmp(a, b, aSize) == 0);
    }

    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The default clip (22050 Hz, mono, 16-bit little-endian integers, no samples)
// keeps a sound number occupied and plays nothing. Copies share the immutable
// sample bytes; a clip's samples are replaced, never modified in place.
struct SoundEffect {
    std::int32_t sampleRate = 22050;  // frames per second
    std::int32_t channelCount = 1;    // channels interleaved in one frame
    std::int32_t bitsPerSample = 16;
    bool isFloat = false;
    bool bigEndian = false;  // byte order of samples wider than one byte
    SampleBytes samples;     // interleaved frames
};

// The most bytes one SDL_PutAudioStreamData takes (its count is an int).
inline constexpr std::uint64_t kMaxPutBytes = 0x7FFFFFFF;

// The bytes of `clip`'s whole sample frames, `bytesPerSample` bytes a sample,
// up to kMaxPutBytes: SDL refuses a put that ends in a partial frame, so a
// trailing partial frame is left out. 0 when the clip has no whole frame or no
// channel, or `bytesPerSample` is not positive.
inline std::uint64_t wholeFrameBytes(const SoundEffect& clip, int bytesPerSample) noexcept {
    if (clip.channelCount <= 0 || bytesPerSample <= 0) return 0;
    const auto frame = static_cast<std::uint64_t>(bytesPerSample) * static_cast<std::uint64_t>(clip.channelCount);
    const std::uint64_t bytes = clip.samples.size() < kMaxPutBytes ? clip.samples.size() : kMaxPutBytes;
    return bytes - bytes % frame;
}

}  // namespace kxport::sound
