// Unpredictable random bits for new identifiers: a ChaCha20 keystream per thread,
// keyed from the OS entropy source on first use and re-keyed in a forked child, so
// a child never repeats its parent's bits. No lock, no allocation, no syscall per call.
#pragma once

#include <cstdint>

namespace sorrelvex::util {

[[nodiscard]] std::uint64_t random_u64();

}  // namespace sorrelvex::util
