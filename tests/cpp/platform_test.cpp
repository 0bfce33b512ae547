#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/memory.hpp"

namespace sorrelvex::platform {
namespace {

TEST(HugePageAdvice, IsTakenForAnyRangeAndKeepsTheContents) {
  std::vector<unsigned char> buffer(std::size_t{5} << 20);  // holds a whole aligned 2 MiB stretch
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_TRUE(advise_huge_pages(buffer.data() + 1, buffer.size() - 1));  // unaligned ends
  EXPECT_TRUE(advise_huge_pages(buffer.data() + 3, 100));                // no whole stretch inside
  EXPECT_TRUE(advise_huge_pages(buffer.data(), 0));
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  }
}

}  // namespace
}  // namespace sorrelvex::platform
