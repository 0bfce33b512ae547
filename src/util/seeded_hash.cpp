/*
 * Returns one SipHash key for the whole process, made from two random_u64 draws on the first call;
 * C++ runs a function-local static's initialization once, even if first calls race, so later calls
 * get the same array.
 */
#include "util/seeded_hash.hpp"

#include "util/random.hpp"

namespace sorrelvex::util {

const std::array<std::uint64_t, 2>& process_hash_key() {
  static const std::array<std::uint64_t, 2> key{random_u64(), random_u64()};
  return key;
}

}  // namespace sorrelvex::util
