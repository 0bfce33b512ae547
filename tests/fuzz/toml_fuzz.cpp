// libFuzzer target for the two TOML readers, the topic mapping and the configuration:
// over any UTF-8 text (what Python callers can pass), reading must end in a record or
// an error without a crash or sanitizer report; every error text must be UTF-8, and a
// mapping that reads must hold no topic twice. Each input is read on a thread with a
// 256 KiB stack, as small as a caller's thread may have (Python's threading.stack_size),
// so that nesting which exhausts such a stack is found as a crash.
//
// The nesting limit is checked against the parser's own tree: a text refused as too
// deep either does not parse or holds a value past the limit, and a text let through
// nests at most twice the limit (a header's segments may each pass through an array
// of tables that an earlier header made).
#include <pthread.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "mcap_import/mapping.hpp"
#include "util/toml_scan.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::size_t kStackBytes = 256 * 1024;

void require(bool condition) {
  if (!condition) std::abort();
}

// How deep the parsed document nests: each key or array position is a level below its
// table or array, and an array opens a level even when it is empty.
std::size_t nesting(const toml::table& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const toml::node*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* table = node->as_table()) {
      for (const auto& [key, value] : *table) pending.emplace_back(&value, depth + 1);
    } else if (const auto* array = node->as_array()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& value : *array) pending.emplace_back(&value, depth + 1);
    }
  }
  return deepest;
}

void check_nesting_limit(std::string_view text) {
  const bool refused = sorrelvex::util::toml::too_deep(text).has_value();
  try {
    const std::size_t depth = nesting(toml::parse(text));
    constexpr std::size_t limit = sorrelvex::util::toml::kMaxNesting;
    require(refused ? depth > limit : depth <= 2 * limit);
    // One pass of this loop per four levels: its hit count is coverage, so the fuzzer
    // keeps inputs that nest deeper than any before.
    for (std::size_t level = 0; level < depth; level += 4) asm volatile("");
  } catch (const toml::parse_error&) {
  }
}

void* read_both(void* argument) {
  const std::string_view text = *static_cast<const std::string_view*>(argument);
  const auto mapping = sorrelvex::mcap_import::MappingConfig::from_toml(text);
  if (mapping) {
    require(mapping->topic_roles().has_value());
  } else {
    require(sorrelvex::util::is_valid_utf8(mapping.error().message()));
  }
  const auto config = sorrelvex::config::Config::from_toml_str(text);
  if (!config) require(sorrelvex::util::is_valid_utf8(config.error().message()));
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!sorrelvex::util::is_valid_utf8(text)) return -1;  // not a Python str: not in the corpus
  check_nesting_limit(text);  // on the fuzzer's own large stack, where any input parses

  pthread_attr_t attributes;
  require(pthread_attr_init(&attributes) == 0);
  require(pthread_attr_setstacksize(&attributes, kStackBytes) == 0);
  pthread_t thread;
  require(pthread_create(&thread, &attributes, read_both, &text) == 0);
  require(pthread_join(thread, nullptr) == 0);
  pthread_attr_destroy(&attributes);
  return 0;
}
