// A str object made once per process and kept for good: dict keys and fixed texts
// that the readers and writers use on every call, so that no call builds them again.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "py/python.hpp"

namespace sorrelvex::py {

class Interned {
 public:
  constexpr explicit Interned(const char* text) noexcept : text_(text) {}
  Interned(const Interned&) = delete;
  Interned& operator=(const Interned&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return text_; }

  // The interned str, borrowed (kept for the process); created on first use with the
  // GIL held. Throws PythonError when CPython cannot create it.
  [[nodiscard]] PyObject* object() {
    if (object_ == nullptr) create();
    return object_;
  }

 private:
  void create();

  const char* text_;
  PyObject* object_ = nullptr;
};

// One Interned per text of a table whose views each end at a NUL, as literals do.
template <std::size_t N>
[[nodiscard]] constexpr std::array<Interned, N> interned_table(const std::array<std::string_view, N>& texts) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Interned, N>{Interned(texts[I].data())...};
  }(std::make_index_sequence<N>{});
}

}  // namespace sorrelvex::py
