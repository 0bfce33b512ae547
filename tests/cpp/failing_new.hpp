// Allocation failures on demand for the whole test binary. failing_new.cpp replaces
// every form of the global operator new and delete (plain, array, nothrow, aligned),
// so each thread's allocations are counted and one of them can be made to fail: the
// throwing forms then throw std::bad_alloc, the nothrow forms return null.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sorrelvex::test {

// Allocations the calling thread has made so far.
[[nodiscard]] std::size_t allocations() noexcept;

// While it lives, the n-th allocation of the calling thread from its construction on
// fails (n >= 1). One at a time per thread.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t n) noexcept;
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the failing allocation has been reached.
  [[nodiscard]] bool fired() const noexcept;
};

// One operation on a fresh subject: `call` runs it, `state` describes everything the
// subject holds, the operation's recorded result included (ids that differ from run
// to run described by their relations, not their values). An operation that works
// through a list keeping what it has done (`keeps_progress`) may leave part of its
// work done when it fails.
struct Subject {
  std::function<void()> call;
  std::function<std::string()> state;
  bool keeps_progress = false;
};

// Runs the operation of `fresh()` once for every allocation it makes, the n-th run on
// a new subject with its n-th allocation failing, and expects each run either to
// throw std::bad_alloc, leaving the subject's state as it was (unless it keeps its
// progress) and a second, clean call to give the clean outcome, or to complete with
// the clean outcome. The first run that never reaches its failing allocation ends the
// sweep; it must complete with the clean outcome too. Returns the number of
// allocation points covered.
std::size_t sweep_allocation_failures(const std::function<Subject()>& fresh);

}  // namespace sorrelvex::test
