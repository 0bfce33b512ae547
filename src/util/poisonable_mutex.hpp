// A mutex that becomes poisoned when a fault unwinds while it is held: every later
// lock attempt then faults with "{name} mutex poisoned", so state that a fault left
// half-changed is never used again. Running out of memory is not such a fault: the
// code under the lock keeps the guarded state as it was when an allocation fails, so
// std::bad_alloc passes through and leaves the mutex usable.
#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "util/fault.hpp"

namespace sorrelvex::util {

template <typename T>
class PoisonableMutex {
 public:
  // `name` names the guarded state in the poison message ("context registry").
  template <typename... Args>
  explicit PoisonableMutex(const char* name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}

  // Runs `body` on the guarded value under the lock and returns what it returns.
  // `body` must leave the value as it was when it throws std::bad_alloc (the strong
  // guarantee): that exception then reaches the caller, as std::bad_alloc, without
  // poisoning the mutex. Any other exception poisons it. Faults with "{name} mutex
  // poisoned" once poisoned.
  template <typename Body>
  decltype(auto) with_lock(Body&& body) {
    {
      const Guard guard(*this);
      try {
        return std::forward<Body>(body)(value_);
      } catch (const std::bad_alloc&) {
        // The value is as it was: leave the scope normally, so the guard does not poison.
      }
    }
    throw std::bad_alloc();
  }

 private:
  // Holds the lock; poisons the mutex when destroyed by an exception's unwinding.
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) {
        throw Fault(std::string(owner_.name_) + " mutex poisoned");
      }
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  const char* name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace sorrelvex::util
