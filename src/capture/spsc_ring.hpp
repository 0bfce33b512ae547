// A bounded lock-free first-in-first-out queue for exactly one producer thread and
// one consumer thread. Storage for `capacity` items is reserved at construction, so
// pushing never allocates and neither side ever waits for the other. With capacity 0
// every push fails as full and every pop finds the queue empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace sorrelvex::capture {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "items are copied into raw reserved storage");

 public:
  // Throws std::bad_alloc when storage for `capacity` items cannot be reserved.
  explicit SpscRing(std::size_t capacity) : capacity_(capacity), slots_(reserve(capacity)) {}

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Producer side: queues a copy of `item`, or returns false when the queue is full.
  [[nodiscard]] bool try_push(const T& item) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_seen_ == capacity_) {
      head_seen_ = head_.load(std::memory_order_acquire);
      if (tail - head_seen_ == capacity_) return false;
    }
    std::construct_at(slots_.get() + write_slot_, item);
    write_slot_ = write_slot_ + 1 == capacity_ ? 0 : write_slot_ + 1;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: the oldest item, or nothing when the queue is empty.
  [[nodiscard]] std::optional<T> try_pop() noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_seen_) {
      tail_seen_ = tail_.load(std::memory_order_acquire);
      if (head == tail_seen_) return std::nullopt;
    }
    const T item = peek(0);
    discard(1);
    return item;
  }

  // Consumer side: the number of queued items (the producer may add more meanwhile).
  [[nodiscard]] std::size_t size() noexcept {
    tail_seen_ = tail_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(tail_seen_ - head_.load(std::memory_order_relaxed));
  }

  // Consumer side: the i-th oldest queued item, left in the queue; i < size().
  [[nodiscard]] const T& peek(std::size_t i) const noexcept {
    const std::size_t slot = read_slot_ + i;
    return slots_.get()[slot >= capacity_ ? slot - capacity_ : slot];
  }

  // Consumer side: removes the `count` oldest queued items; count <= size().
  void discard(std::size_t count) noexcept {
    const std::size_t slot = read_slot_ + count;
    read_slot_ = slot >= capacity_ ? slot - capacity_ : slot;
    head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }

 private:
  struct Release {
    void operator()(T* slots) const noexcept { ::operator delete(slots); }
  };

  static std::unique_ptr<T, Release> reserve(std::size_t capacity) {
    if (capacity == 0) return nullptr;
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return std::unique_ptr<T, Release>(static_cast<T*>(::operator new(capacity * sizeof(T))));
  }

  static constexpr std::size_t kCacheLine = 64;

  const std::size_t capacity_;
  const std::unique_ptr<T, Release> slots_;
  // Producer's side: items pushed so far, the next slot, the last head it saw.
  alignas(kCacheLine) std::atomic<std::uint64_t> tail_{0};
  std::size_t write_slot_ = 0;
  std::uint64_t head_seen_ = 0;
  // Consumer's side: items removed so far, the next slot, the last tail it saw.
  alignas(kCacheLine) std::atomic<std::uint64_t> head_{0};
  std::size_t read_slot_ = 0;
  std::uint64_t tail_seen_ = 0;
};

}  // namespace sorrelvex::capture
