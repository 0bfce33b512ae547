// A mutex that becomes poisoned when a fault unwinds while it is held: every later
// lock attempt then faults with "{name} mutex poisoned", so state that a fault left
// half-changed is never used again.
#pragma once

#include <exception>
#include <mutex>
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

  // Scoped access; poisons the mutex when destroyed by a fault's unwinding.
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

    T& operator*() const noexcept { return owner_.value_; }
    T* operator->() const noexcept { return &owner_.value_; }

   private:
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  const char* name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace sorrelvex::util
