/*
 * Supplies random 64-bit values from a per-thread ChaCha20 keystream, keyed by getentropy and read
 * out of a 1024-byte buffer eight bytes at a time. Each generator starts at generation 0 while the
 * shared counter starts at 1, so the first call keys it. A fork handler bumps the shared counter,
 * so a forked child re-keys instead of repeating its parent's stream.
 */
#include "util/random.hpp"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "util/fault.hpp"

namespace sorrelvex::util {
namespace {

// Bumped in every forked child; a generator keyed under an older generation re-keys.
std::atomic<std::uint64_t> fork_generation{1};

void on_fork_child() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw Fault("libsodium could not be initialised");
    pthread_atfork(nullptr, nullptr, on_fork_child);
  });
}

class Generator {
 public:
  std::uint64_t next() {
    const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (generation != generation_) rekey();
    if (position_ == buffer_.size()) refill();
    std::uint64_t value;
    std::memcpy(&value, buffer_.data() + position_, sizeof value);
    position_ += sizeof value;
    return value;
  }

 private:
  void rekey() {
    init_once();
    if (getentropy(key_.data(), key_.size()) != 0) throw Fault("getentropy failed");
    nonce_ = 0;
    generation_ = fork_generation.load(std::memory_order_relaxed);
    refill();
  }

  void refill() {
    unsigned char nonce[crypto_stream_chacha20_NONCEBYTES];
    // The 64-bit counter fills the nonce bytes, so each refill under one key draws a distinct
    // keystream.
    std::memcpy(nonce, &nonce_, sizeof nonce);
    ++nonce_;
    crypto_stream_chacha20(buffer_.data(), buffer_.size(), nonce, key_.data());
    position_ = 0;
  }

  std::array<unsigned char, crypto_stream_chacha20_KEYBYTES> key_{};
  std::array<unsigned char, 1024> buffer_{};
  std::size_t position_ = 0;
  std::uint64_t nonce_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::uint64_t random_u64() {
  // thread_local gives each thread its own key and buffer, so no lock is needed.
  thread_local Generator generator;
  return generator.next();
}

}  // namespace sorrelvex::util
