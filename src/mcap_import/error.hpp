// ImportError: the one error of the topic mapping, the MCAP import and the doctor.
// Its message() is the text the user sees.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "mcap/error.hpp"
#include "util/toml_reader.hpp"

namespace sorrelvex::mcap_import {

struct ImportError {
  // "invalid mapping: {TOML reading failure}"
  struct Mapping {
    util::toml::ReadError error;
  };
  // "could not decode MCAP: {reader's error}"
  struct Mcap {
    mcap::Error error;
  };
  // "topic `{topic}` is declared more than once; each topic may carry only one role"
  struct DuplicateTopic {
    std::string topic;
  };
  // "field `{field}` is not a valid UUID: {message}"; field is "boot_id" or
  // "episode_id", message the identifier parse error's text.
  struct InvalidId {
    std::string_view field;
    std::string message;
  };

  std::variant<Mapping, Mcap, DuplicateTopic, InvalidId> detail;

  [[nodiscard]] std::string message() const;
};

}  // namespace sorrelvex::mcap_import
