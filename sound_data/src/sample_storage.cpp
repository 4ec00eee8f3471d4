#include "sample_storage.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kxport::sound::detail {
namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// `bytes` rounded up to whole huge pages, mapped at a huge-page boundary.
std::shared_ptr<std::uint8_t> hugePageStorage(std::size_t bytes) {
    const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t mapped = length + kHugePage;  // room to move the start to a boundary
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t start = (first + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    auto* block = reinterpret_cast<std::uint8_t*>(start);
    // Give back the slack on both sides; failures only leave it mapped.
    if (start > first) munmap(map, start - first);
    if (first + mapped > start + length) munmap(block + length, first + mapped - start - length);
    // Only a hint: where huge pages are off or unavailable, small pages serve.
    madvise(block, length, MADV_HUGEPAGE);
    return {block, [length](std::uint8_t* at) { munmap(at, length); }};
}
#endif

}  // namespace

std::shared_ptr<std::uint8_t> sampleStorage(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePage && bytes <= SIZE_MAX - 2 * kHugePage) return hugePageStorage(bytes);
#endif
    return std::shared_ptr<std::uint8_t>(new std::uint8_t[bytes](), std::default_delete<std::uint8_t[]>());
}

}  // namespace kxport::sound::detail
