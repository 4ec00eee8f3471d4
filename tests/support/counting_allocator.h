// Counts every allocation made through the global operator new of the test
// program that includes this header (in exactly one source file), keeps the
// live and the peak heap bytes taken through it, and can make allocations above
// a size fail with std::bad_alloc. Every value may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include <malloc.h>
#if defined(_WIN32)
#define KXTEST_BLOCK_SIZE(p) _msize(p)
#else
#define KXTEST_BLOCK_SIZE(p) malloc_usable_size(p)
#endif

namespace kxtest {

inline std::atomic<std::size_t>& allocationCounter() {
    static std::atomic<std::size_t> count{0};
    return count;
}
inline std::size_t allocationCount() { return allocationCounter().load(); }

// Bytes held through operator new now, and the most held since resetPeakBytes().
inline std::atomic<std::size_t>& liveBytesCounter() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}
inline std::atomic<std::size_t>& peakBytesCounter() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}
inline std::size_t liveBytes() { return liveBytesCounter().load(); }
inline std::size_t peakBytes() { return peakBytesCounter().load(); }
inline void resetPeakBytes() { peakBytesCounter().store(liveBytesCounter().load()); }

// Requests of more bytes than this fail (std::bad_alloc, or null for nothrow).
inline std::atomic<std::size_t>& allocationLimit() {
    static std::atomic<std::size_t> limit{std::numeric_limits<std::size_t>::max()};
    return limit;
}

// The peak of live bytes above the level when the scope began; also sets a
// limit on single allocations for the scope when given one.
class PeakScope {
public:
    explicit PeakScope(std::size_t limit = std::numeric_limits<std::size_t>::max()) : base_(liveBytes()) {
        allocationLimit().store(limit);
        resetPeakBytes();
    }
    ~PeakScope() { allocationLimit().store(std::numeric_limits<std::size_t>::max()); }
    PeakScope(const PeakScope&) = delete;
    PeakScope& operator=(const PeakScope&) = delete;
    std::size_t peakAbove() const { return peakBytes() > base_ ? peakBytes() - base_ : 0; }

private:
    std::size_t base_;
};

inline void noteAllocated(void* p) {
    const std::size_t live = liveBytesCounter().fetch_add(KXTEST_BLOCK_SIZE(p)) + KXTEST_BLOCK_SIZE(p);
    std::size_t peak = peakBytesCounter().load();
    while (live > peak && !peakBytesCounter().compare_exchange_weak(peak, live)) {
    }
}
inline void releaseCounted(void* p) {
    if (p == nullptr) return;
    liveBytesCounter().fetch_sub(KXTEST_BLOCK_SIZE(p));
    std::free(p);
}

}  // namespace kxtest

// These replace the global operators: they pair malloc with free by design.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    kxtest::allocationCounter().fetch_add(1);
    if (size <= kxtest::allocationLimit().load()) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) {
            kxtest::noteAllocated(p);
            return p;
        }
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    kxtest::allocationCounter().fetch_add(1);
    if (size > kxtest::allocationLimit().load()) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) kxtest::noteAllocated(p);
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { kxtest::releaseCounted(p); }
void operator delete[](void* p) noexcept { kxtest::releaseCounted(p); }
void operator delete(void* p, std::size_t) noexcept { kxtest::releaseCounted(p); }
void operator delete[](void* p, std::size_t) noexcept { kxtest::releaseCounted(p); }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
