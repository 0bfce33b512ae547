// The boot id: the clock domain of captured monotonic stamps. It is derived from
// the identity of the machine's current boot, so every process of one boot computes
// the same id without coordination and a reboot gives a new one.
#pragma once

#include <span>

#include "types/ids.hpp"
#include "types/uuid.hpp"

namespace sorrelvex::capture {

// The 16 id bytes derived from `bytes` (n = its length): SipHash-1-3 with zero keys
// over n (8 bytes little-endian) then the bytes, followed by SipHash-1-3 with zero
// keys over a fixed salt (8 bytes little-endian), n, then the bytes; each digest
// written little-endian. No version or variant bits are set. Deterministic everywhere.
[[nodiscard]] types::Uuid boot_uuid_from_bytes(std::span<const unsigned char> bytes);

// The id of this boot from the OS's 12-byte boot input; when the OS cannot tell,
// from the process's wall-clock anchor and process id instead (then it differs from
// process to process).
[[nodiscard]] types::BootId boot_uuid_from_os();

// The process boot id, computed by the first call and kept for the process.
[[nodiscard]] types::BootId os_boot_id();

}  // namespace sorrelvex::capture
