/*
 * Replaces the global allocation and deallocation functions so that each thread counts its
 * allocations and, while a FailingAllocation lives, one chosen allocation returns null or throws
 * std::bad_alloc. Every operator new form goes through allocate, which bumps the thread-local
 * count before anything else; the throwing forms wrap it in allocate_or_throw. FailingAllocation
 * sets a target relative to the current count and clears it when destroyed.
 * sweep_allocation_failures builds on this to fail each allocation of an operation in turn and
 * check the subject's state after every failure.
 */
#include "failing_new.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>

namespace sorrelvex::test {
namespace {

// Thread-local, so allocations on other threads neither advance this count nor use up this
// thread's failure.
thread_local std::size_t made = 0;     // allocations of this thread so far
thread_local std::size_t fail_at = 0;  // the value of `made` whose allocation fails; 0: none
thread_local bool failed = false;      // whether that allocation was reached

// Memory for one allocation, or null when it is the one to fail or the system has none.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  // The count rises before the check, so the failing allocation is counted too; since `made` is at
  // least 1 here, a fail_at of 0 never matches.
  ++made;
  if (made == fail_at) {
    failed = true;
    return nullptr;
  }
  // malloc and posix_memalign may return null for size 0, which would look like a failure; one
  // byte gives the distinct non-null pointer operator new must return.
  if (size == 0) size = 1;
  // malloc meets any alignment up to max_align_t; larger ones, such as 64, go to posix_memalign,
  // which reports failure by a nonzero result and leaves `memory` null.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  if (void* memory = allocate(size, alignment)) return memory;
  throw std::bad_alloc();
}

// Alignment passed by the forms that take none, so they always use the malloc branch.
constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

std::size_t allocations() noexcept { return made; }

// The target counts from now: with `made` at 10 and n 3, the allocation that brings `made` to 13
// fails. An n of 0 sets a value already passed, so nothing fails.
FailingAllocation::FailingAllocation(std::size_t n) noexcept {
  fail_at = made + n;
  // Cleared so fired() reports only this object's target, not an earlier one.
  failed = false;
}

// `failed` is left as it was; only further failures stop.
FailingAllocation::~FailingAllocation() { fail_at = 0; }

bool FailingAllocation::fired() const noexcept { return failed; }

std::size_t sweep_allocation_failures(const std::function<Subject()>& fresh) {
  // A clean run with no failure gives the reference states before and after the operation.
  const Subject clean = fresh();
  const std::string before = clean.state();
  clean.call();
  const std::string after = clean.state();
  // No upper bound: the loop ends only when a run never reaches its failing allocation.
  for (std::size_t n = 1;; ++n) {
    const Subject subject = fresh();
    bool completed = false;
    bool reached = false;
    {
      // Scoped so the destructor clears the target before the state checks and the retry call,
      // whose allocations must all succeed.
      const FailingAllocation failing(n);
      // Only std::bad_alloc is caught; any other exception leaves the sweep.
      try {
        subject.call();
        completed = true;
      } catch (const std::bad_alloc&) {
      }
      reached = failing.fired();
    }
    // A failed call must leave the subject as it was (unless it keeps progress), and a second call
    // with allocation working must still reach the clean outcome.
    if (!completed) {
      if (!subject.keeps_progress) {
        EXPECT_EQ(subject.state(), before) << "allocation " << n << " failed";
      }
      subject.call();
    }
    EXPECT_EQ(subject.state(), after) << "allocation " << n << (completed ? " failed" : " failed, then again");
    // Checked after the state check, so the final run is verified too. An operation that allocates
    // 3 times fails in runs 1 to 3; run 4 completes without reaching its target and 3 is returned.
    if (!reached) return n - 1;
  }
}

}  // namespace sorrelvex::test

using sorrelvex::test::allocate;
using sorrelvex::test::allocate_or_throw;
using sorrelvex::test::kPlain;

// Plain forms pass kPlain; aligned forms pass the requested alignment, so posix_memalign serves
// those above max_align_t.
void* operator new(std::size_t size) { return allocate_or_throw(size, kPlain); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms return allocate's null directly instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

// Every delete form frees with std::free, which accepts memory from both malloc and
// posix_memalign; size and alignment arguments are ignored.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
