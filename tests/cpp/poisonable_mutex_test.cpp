/*
 * Checks that a PoisonableMutex lets an allocation failure from its body pass through without
 * poisoning. Any other exception, whether a Fault or not, poisons it, so every later lock throws a
 * Fault named after the mutex.
 */
#include "util/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace sorrelvex::util {
namespace {

TEST(PoisonableMutex, RunningOutOfMemoryPassesThroughAndAnyOtherExceptionPoisons) {
  // The arguments after the name build the guarded value, here a single element 7.
  PoisonableMutex<std::vector<int>> guarded("numbers", 1, 7);
  EXPECT_EQ(guarded.with_lock([](std::vector<int>& v) { return v.size(); }), 1u);

  // The body keeps the value as it was; the mutex stays usable.
  EXPECT_THROW(guarded.with_lock([](std::vector<int>&) -> int { throw std::bad_array_new_length(); }),
               std::bad_alloc);
  guarded.with_lock([](std::vector<int>& v) { v.push_back(8); });
  EXPECT_EQ(guarded.with_lock([](const std::vector<int>& v) { return v; }), (std::vector<int>{7, 8}));

  for (const bool fault : {true, false}) {
    PoisonableMutex<int> broken(fault ? "half-changed" : "other", 0);
    // The body changes the value before throwing, leaving exactly the half-finished state that
    // poisoning guards against.
    EXPECT_ANY_THROW(broken.with_lock([&](int& value) {
      value = 1;
      if (fault) throw Fault("invariant broken");
      throw std::logic_error("unexpected");
    }));
    try {
      broken.with_lock([](int& value) { return value; });
      ADD_FAILURE() << "not poisoned";
    } catch (const Fault& poisoned) {
      EXPECT_EQ(std::string(poisoned.what()), std::string(fault ? "half-changed" : "other") + " mutex poisoned");
    }
  }
}

}  // namespace
}  // namespace sorrelvex::util
