/*
 * Checks SipHash-1-3 against fixed digests, both as a one-shot call on a byte span and through the
 * incremental SipHash13 object. That object is fed in two pieces at each split point up to 40, or
 * one byte at a time, so chunk boundaries must never change the digest. A second test forks and
 * compares a random word and a new rollout id drawn in the child, sent back through a pipe,
 * against those drawn in the parent; both must differ.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "types/ids.hpp"
#include "util/random.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::util {
namespace {

struct SipCase {
  std::string message;
  std::uint64_t k0;
  std::uint64_t k1;
  std::uint64_t digest;
};

class SipHash13Vectors : public testing::TestWithParam<SipCase> {};

TEST_P(SipHash13Vectors, MatchPublishedValues) {
  const std::string& message = GetParam().message;
  // The span views the parameter string's own storage as unsigned bytes, so it stays valid only
  // while GetParam() does.
  const std::span bytes(reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EXPECT_EQ(siphash13(bytes, GetParam().k0, GetParam().k1), GetParam().digest);
  // Given in two pieces, split anywhere (the first 40 splits), or byte by byte.
  for (std::size_t split = 0; split <= std::min<std::size_t>(bytes.size(), 40); ++split) {
    SipHash13 pieces(GetParam().k0, GetParam().k1);
    // update returns the object, so calls chain. Split 0 gives an empty first piece and split ==
    // size an empty second one, so empty updates must leave the state untouched.
    pieces.update(bytes.first(split)).update(bytes.subspan(split));
    EXPECT_EQ(pieces.digest(), GetParam().digest) << split;
  }
  SipHash13 bytewise(GetParam().k0, GetParam().k1);
  // Each call gets a single byte, so every 8-byte word has to be assembled across calls.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytewise.update(bytes.subspan(i, 1));
  EXPECT_EQ(bytewise.digest(), GetParam().digest);
}

// Published SipHash-1-3 values (zero key unless given; key 00 01 .. 0f read as two
// little-endian words).
INSTANTIATE_TEST_SUITE_P(
    Published, SipHash13Vectors,
    testing::Values(SipCase{"", 0, 0, 0xd1fba762150c532cULL},
                    SipCase{"siphash", 0, 0, 0x8264ceeccb16bcbeULL},
                    SipCase{"digest-sip_hash", 0, 0, 0xce31007e34130c0aULL},
                    SipCase{std::string(1000, 'x'), 0, 0, 0x1b47c0cc4dd21f05ULL},
                    SipCase{"", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 0xabac0158050fc4dcULL}));

struct Drawn {
  std::uint64_t random;
  std::array<unsigned char, 16> id;
};

// Pairs one word from random_u64 with the 16 bytes of a freshly minted version-7 id, covering both
// sources of randomness in one draw.
Drawn draw() { return {random_u64(), types::RolloutId::new_v7().uuid().bytes}; }

TEST(Random, ForkedChildDoesNotRepeatItsParent) {
  (void)draw();  // the parent's generator is keyed before the fork
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Drawn drawn = draw();
    // Drawn is plain data, so its raw bytes survive the pipe. A short write makes the child exit
    // with status 1, which the parent's WIFEXITED check reports.
    const bool sent = write(pipe_ends[1], &drawn, sizeof drawn) == static_cast<ssize_t>(sizeof drawn);
    // _exit skips atexit handlers and stdio flushing, so the child does not rerun the parent's
    // test-framework teardown.
    _exit(sent ? 0 : 1);
  }
  const Drawn parent = draw();
  Drawn from_child{};
  ASSERT_EQ(read(pipe_ends[0], &from_child, sizeof from_child), static_cast<ssize_t>(sizeof from_child));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent.random, from_child.random);
  EXPECT_NE(parent.id, from_child.id);
}

}  // namespace
}  // namespace sorrelvex::util
