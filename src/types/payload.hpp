// References to heavy payloads, small opaque blobs, evaluation context and the
// provenance of a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/ids.hpp"

namespace sorrelvex::types {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct PayloadRef {
  std::string object_key;
  std::optional<ByteRange> range;
  std::optional<std::string> content_sha256;
  friend bool operator==(const PayloadRef&, const PayloadRef&) = default;
};

struct BoundedBlob {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> schema_version;
  friend bool operator==(const BoundedBlob&, const BoundedBlob&) = default;
};

struct EvalContext {
  EvalRunId eval_run_id;
  std::string arm_label;
  friend bool operator==(const EvalContext&, const EvalContext&) = default;
};

// Real data, or synthetic data made by the named generator.
struct Provenance {
  std::optional<std::string> synthetic_generator;

  [[nodiscard]] static Provenance real() { return {}; }
  [[nodiscard]] static Provenance synthetic(std::string generator) { return {std::move(generator)}; }
  [[nodiscard]] bool is_synthetic() const noexcept { return synthetic_generator.has_value(); }
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

}  // namespace sorrelvex::types
