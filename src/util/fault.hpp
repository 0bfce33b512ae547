// Internal faults: broken invariants that correct use cannot reach (a poisoned lock,
// a counter past its range, a foreign thread). They unwind to the Python boundary,
// which raises them as PanicException; they are never used for expected failures.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace sorrelvex {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  // Where the fault was raised, for the standard-error diagnostic.
  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

}  // namespace sorrelvex
