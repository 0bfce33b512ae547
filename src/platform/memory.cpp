/*
 * Narrows the range to whole 2 MiB pages before advising.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace sorrelvex::platform {

bool advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end rounds down: start 0x1000 with 5 MiB gives begin 0x200000 and end
  // 0x400000, one huge page.
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (bytes == 0 || end <= begin) return true;
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)bytes;
  return true;
#endif
}

}  // namespace sorrelvex::platform
