/*
 * Builds a Config in two stages, reading the TOML into raw records and then validating them, and
 * looks up attribution windows by folded embodiment name.
 */
#include "config/config.hpp"

#include "config/uninitialized.hpp"

namespace sorrelvex::config {

std::expected<Config, ConfigError> Config::from_toml_str(std::string_view text) {
  auto raw = UninitializedConfig::read(text);
  if (!raw) {
    // A read failure is rewrapped as ConfigError::Schema, moving its path and message.
    return std::unexpected(
        ConfigError{ConfigError::Schema{std::move(raw.error().path), std::move(raw.error().message)}});
  }
  return std::move(*raw).load();
}

std::optional<AttributionWindow> Config::attribution_window(std::string_view embodiment,
                                                            types::OutcomeKind kind) const {
  const auto found = embodiments_.find(embodiment);
  // The unfolded view is searched directly because FoldedHash and FoldedEqual are transparent.
  if (found == embodiments_.end()) return std::nullopt;
  const auto window = found->second.attribution.find(kind);
  if (window == found->second.attribution.end()) return std::nullopt;
  return window->second;
}

}  // namespace sorrelvex::config
