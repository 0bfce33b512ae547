#include "mcap_import/error.hpp"

namespace sorrelvex::mcap_import {
namespace {

struct Display {
  // The reading layer's message is the whole placed text; only a failure of the root
  // table goes unplaced, and the root has no key path to add.
  std::string operator()(const ImportError::Mapping& e) const { return "invalid mapping: " + e.error.message; }
  std::string operator()(const ImportError::Mcap& e) const { return "could not decode MCAP: " + e.error.message(); }
  std::string operator()(const ImportError::DuplicateTopic& e) const {
    return "topic `" + e.topic + "` is declared more than once; each topic may carry only one role";
  }
  std::string operator()(const ImportError::InvalidId& e) const {
    return "field `" + std::string(e.field) + "` is not a valid UUID: " + e.message;
  }
};

}  // namespace

std::string ImportError::message() const { return std::visit(Display{}, detail); }

}  // namespace sorrelvex::mcap_import
