// The canonical JSON view of a slice and the content hash computed over it. The
// bytes are fixed: the same spec over the same pinned pairs gives the same hash on
// every machine.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "curation/slice.hpp"
#include "curation/spec.hpp"
#include "types/ids.hpp"

namespace sorrelvex::curation {

// Compact JSON {"spec":{...},"items":[...],"episodes":[...]}, members in field
// order, every member written (absent values as null).
[[nodiscard]] std::string write_view(const SliceSpec& spec, std::span<const PinnedItem> items,
                                     std::span<const types::EpisodeId> episodes);

// "sha-fnv:{grain}:{digest}": the digest is SipHash-1-3 with zero keys over the
// view's byte length (unsigned 64-bit little-endian) followed by the view, written
// as 16 lower-case hex digits.
[[nodiscard]] std::string content_hash(Grain grain, std::string_view view);

// Writes the gate as a JSON number: the shortest digits that read back to the same
// 32-bit float; plain notation with a fractional part for decimal exponents -6 to 12
// (0.8, 1.0, 0.000001), scientific with a signed exponent otherwise (1e-7,
// 1.5e+13); "-" for negative values and negative zero; null when not finite.
void write_min_confidence(std::string& out, float value);

}  // namespace sorrelvex::curation
