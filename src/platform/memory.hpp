// Advice to the OS about how the system will use a block of memory.
#pragma once

#include <cstddef>

namespace sorrelvex::platform {

// Asks the OS to back the 2 MiB-aligned stretches of [data, data + bytes) with huge
// pages (Linux transparent huge pages, `madvise(MADV_HUGEPAGE)`), so that filling a
// large fresh buffer takes one page fault per 2 MiB instead of one per 4 KiB. Advice
// only: the contents stay as they are, memory outside the range is not advised, and
// a range without such a stretch, or an OS without such pages (macOS), is left alone.
// Returns false only when the OS refused the advice.
bool advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace sorrelvex::platform
