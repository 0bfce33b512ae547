/*
 * Exercises the typed UUID identifiers through their public behaviour. It checks the minting order
 * and version and variant bits of new_v7, and reading back hyphenated, upper-case, braced, urn and
 * simple text. It matches exact error messages for malformed text, including bytes that are not
 * UTF-8. It also checks one SipHash-1-3 digest over a length-prefixed zero message, and whether
 * hashing RolloutId spreads ids crafted to collide under a fixed multiplicative mix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/ids.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::types {
namespace {

TEST(Uuid, MintedIdsIncreaseInMintingOrder) {
  std::vector<RolloutId> ids;
  // Every adjacent pair must strictly increase, so ids minted within the same clock tick must
  // still differ and ascend.
  for (int i = 0; i < 1000; ++i) ids.push_back(RolloutId::new_v7());
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  const Uuid& first = ids.front().uuid();
  // The high nibble of byte 6 is the version field (7). The top two bits of byte 8 are the
  // variant, binary 10, which is 2.
  EXPECT_EQ(first.bytes[6] >> 4, 7);
  EXPECT_EQ(first.bytes[8] >> 6, 2);
  // Across identifier types too.
  EXPECT_LT(ids.back().uuid(), EpisodeId::new_v7().uuid());
}

TEST(Uuid, TextFormsReadBackToTheSameValue) {
  const RolloutId id = RolloutId::new_v7();
  const std::string text = id.to_string();
  ASSERT_EQ(text.size(), 36u);
  std::string upper = text;
  // The cast to unsigned char keeps toupper defined for any char value; only the hex letters
  // change.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string simple;
  // The simple form is the 32 hex digits without hyphens; the braced form below has 38 characters
  // and the urn form 45.
  for (const char c : text) if (c != '-') simple += c;
  for (const std::string& form : {text, upper, "{" + text + "}", "urn:uuid:" + text, simple}) {
    const auto parsed = RolloutId::from_str(form);
    ASSERT_TRUE(parsed.has_value()) << form;
    EXPECT_EQ(*parsed, id) << form;
  }
  // A default-constructed id is all zeros.
  EXPECT_EQ(RolloutId().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Uuid::parse("01234567-89AB-CDEF-FEDC-BA9876543210").value().to_string(),
            "01234567-89ab-cdef-fedc-ba9876543210");  // every digit, written in lower case
  // Reading checks the form only, not version or variant.
  EXPECT_TRUE(BootId::from_str("00000000-0000-1000-0000-000000000000").has_value());
}

// reason holds only the part after the type-specific prefix that GivesTheReason prepends.
struct BadText {
  std::string text;
  std::string reason;
};

class UuidParseFailure : public testing::TestWithParam<BadText> {};

TEST_P(UuidParseFailure, GivesTheReason) {
  const auto parsed = EpisodeId::from_str(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  // The prefix names EpisodeId, so from_str on each id type must put that type's name into its
  // error.
  EXPECT_EQ(parsed.error().message(),
            "invalid EpisodeId (expected a UUID): " + GetParam().reason);
}

// Lengths and positions count bytes, and positions are 1-based. "urn:uuid:" plus 32 digits is 41
// bytes, which is refused on length before any character is read. In the é case, é takes bytes
// 36–37, so the stray continuation byte starts at 38.
INSTANTIATE_TEST_SUITE_P(
    Forms, UuidParseFailure,
    testing::Values(
        BadText{"abcdefghij", "invalid length: found 10"},
        BadText{"urn:uuid:0123456789abcdef0123456789abcdef", "invalid length: found 41"},
        BadText{"01234567-89ab-cdef0-123-456789abcdef",
                "invalid group length in group 3: expected 4, found 5"},
        BadText{"0123456789abcdef0123456789abcdeg", "invalid character: found `g` at 32"},
        BadText{"0123456789abcdef-0123456789abcdef-", "invalid length: found 34"},
        BadText{"01234567-89ab-cdef-0123-456789abcde-", "invalid group count: expected 5, found 6"},
        BadText{"URN:UUID:01234567-89ab-cdef-0123-456789abcdef", "invalid character: found `U` at 1"},
        BadText{" 1234567-89ab-cdef-0123-456789abcdef", "invalid character: found ` ` at 1"},
        // Text that is not UTF-8: an ill-formed sequence shows as one U+FFFD where it starts.
        BadText{"0123456789abcdef0123456789abcde\xa9", "invalid character: found `\xef\xbf\xbd` at 32"},
        BadText{"{" + std::string(36, '0') + "\xa9", "invalid character: found `\xef\xbf\xbd` at 38"},
        BadText{"{" + std::string(35, '0') + "\xe2\x82", "invalid character: found `\xef\xbf\xbd` at 37"},
        BadText{"{" + std::string(34, '0') + "\xc3\xa9\xa9", "invalid character: found `\xef\xbf\xbd` at 38"},
        BadText{"urn:uuid\xff" "01234567-89ab-cdef-0123-456789abcdef", "invalid character: found `\xef\xbf\xbd` at 9"}));

TEST(SipHash13, MatchesTheBootIdCheckValue) {
  // Eight-byte little-endian length 12, then twelve zero bytes.
  std::vector<unsigned char> message(20, 0);
  // Bytes 0–7 hold 12 as a little-endian word and bytes 8–19 stay zero.
  message[0] = 12;
  const std::uint64_t digest = util::siphash13(message);
  EXPECT_EQ(digest & 0xff, 0x87u);
  EXPECT_EQ(digest, 0xe3d926572931c087ULL);
}

TEST(Uuid, CraftedIdsDoNotCrowdOneBucket) {
  // Ids whose halves cancel under a fixed mix (high ^ low * odd constant) all share one
  // bucket of a map sized for them under that mix; under the process's key they spread.
  constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ULL;
  // An odd number is its own inverse to 3 bits, and each step doubles the correct bits: 3, 6, 12,
  // 24, 48, then 96, which covers all 64 bits after six steps.
  std::uint64_t inverse = kMix;  // Newton's iteration for kMix^-1 modulo 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMix * inverse;
  std::unordered_map<RolloutId, std::size_t> map;
  // Reserving fixes the bucket count up front; the assert after the inserts confirms no rehash
  // moved the layout being measured.
  map.reserve(512);
  const std::size_t buckets = map.bucket_count();
  for (std::uint64_t high = 1; high <= 512; ++high) {
    // low * kMix gives back high, so high ^ high is 0 and every crafted id mixes to the same value
    // under the fixed mix.
    const std::uint64_t low = high * inverse;
    ASSERT_EQ(high ^ (low * kMix), 0u);
    Uuid id;
    // Copies the two words in host byte order into bytes 0–7 and 8–15.
    std::memcpy(id.bytes.data(), &high, 8);
    std::memcpy(id.bytes.data() + 8, &low, 8);
    map.emplace(RolloutId(id), high);
  }
  ASSERT_EQ(map.bucket_count(), buckets);
  std::size_t largest = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) largest = std::max(largest, map.bucket_size(bucket));
  // Had all 512 ids shared one bucket, the largest would be 512; 16 is the threshold for a spread.
  EXPECT_LT(largest, 16u);
}

}  // namespace
}  // namespace sorrelvex::types
