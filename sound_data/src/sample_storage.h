// Internal: zeroed storage for the decoded samples of a whole bank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kxport::sound::detail {

// A zeroed block of `bytes` bytes, owned by the result. On Linux a block of
// 2 MiB or more is mapped on huge-page boundaries and asked for as huge pages
// (the last one may be partly unused): a bank of many short sounds otherwise
// spends more on one page fault per 4 KiB of output than on decoding those
// bytes. Throws std::bad_alloc. Any thread.
std::shared_ptr<std::uint8_t> sampleStorage(std::size_t bytes);

}  // namespace kxport::sound::detail
