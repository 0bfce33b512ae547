// libFuzzer target for the two TOML readers, the topic mapping and the configuration:
// over any UTF-8 text (what Python callers can pass), reading must end in a record or
// an error without a crash or sanitizer report; every error text must be UTF-8, and a
// mapping that reads must hold no topic twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"
#include "mcap_import/mapping.hpp"
#include "util/utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!sorrelvex::util::is_valid_utf8(text)) return -1;  // not a Python str: not in the corpus

  const auto mapping = sorrelvex::mcap_import::MappingConfig::from_toml(text);
  if (mapping) {
    require(mapping->topic_roles().has_value());
  } else {
    require(sorrelvex::util::is_valid_utf8(mapping.error().message()));
  }
  const auto config = sorrelvex::config::Config::from_toml_str(text);
  if (!config) require(sorrelvex::util::is_valid_utf8(config.error().message()));
  return 0;
}
