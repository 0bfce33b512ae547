// The reading layer over toml++, the one translation unit that includes the parser.
#include "util/toml_reader.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ranges>
#include <sstream>
#include <tuple>

#include "util/debug_text.hpp"
#include "util/toml_parse_error.hpp"
#include "util/toml_scan.hpp"
#include "util/toml_snippet.hpp"

namespace tpp = ::toml;

namespace sorrelvex::util::toml {

// The state of one reading: the text (for placing failures) and its first failure.
struct Reading {
  std::string_view text;
  // read_document moves this out as the error when the root callback returns false.
  std::optional<ReadError> failure;

  // Value keeps the node as const void*, since its header names no toml++ type; this casts it
  // back.
  static const tpp::node& node(const Value& value) { return *static_cast<const tpp::node*>(value.node_); }

  // The root Value has no parent, which is_root tests and path renders as ".".
  static Value root(const tpp::table& table, Reading& reading) {
    return Value(static_cast<const tpp::node*>(&table), nullptr, {}, Value::kNoIndex, reading);
  }
  // A child points at its parent Value, which lives in the caller's frame, so a child must not
  // outlive the callback it is handed to.
  static Value entry(const Value& parent, const tpp::node& node, std::string_view key) {
    return Value(&node, &parent, key, Value::kNoIndex, parent.reading_);
  }
  // Elements carry their array position in place of a key; path renders it as "[index]".
  static Value element(const Value& parent, const tpp::node& node, std::size_t index) {
    return Value(&node, &parent, {}, index, parent.reading_);
  }

  static bool is_root(const Value& value) { return value.parent_ == nullptr; }

  // The rendered path of `at`, followed by `extra_key` when given.
  static std::string path(const Value& at, std::optional<std::string_view> extra_key) {
    std::vector<const Value*> chain;
    // Walks from the value up to the root, collecting steps leaf first; the root itself adds
    // nothing to the path.
    for (const Value* step = &at; step->parent_ != nullptr; step = step->parent_) chain.push_back(step);
    std::string out;
    bool first = true;
    const auto add_key = [&](std::string_view key) {
      if (!first) out += '.';
      out += key;
      first = false;
    };
    // Reversed so the path reads from root to leaf: key calibration, then index 2, then key gain
    // render as "calibration[2].gain".
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
      if ((*step)->index_ == Value::kNoIndex) {
        add_key((*step)->key_);
      } else {
        out += "[" + std::to_string((*step)->index_) + "]";
        // An index takes no dot before it, but the key after it does take one.
        first = false;
      }
    }
    if (extra_key) add_key(*extra_key);
    // Nothing added only happens for the root with no extra key, which renders as ".".
    return first ? "." : out;
  }

  // Records the failure at `at` (its path, then `extra_key`), placed at `span` when
  // given; returns false for the caller to pass up.
  static bool fail(const Value& at, std::optional<std::string_view> extra_key,
                   const tpp::source_region* span, const std::string& description) {
    Reading& reading = at.reading_;
    std::string message = span != nullptr && span->begin.line != 0
                              ? placed_message(reading.text,
                                               {span->begin.line, span->begin.column, span->end.line,
                                                span->end.column},
                                               description)
                              : description;
    // Every read here returns false straight after this call and callers pass it up, so the
    // recorded failure is the first one met.
    reading.failure = ReadError{path(at, extra_key), std::move(message)};
    return false;
  }
};

namespace {

// A string value in the structure form's quotes.
std::string quoted(std::string_view text) {
  std::string out;
  append_debug_string(out, text);
  return out;
}

// A float as typed readers show it: shortest round-trip digits without exponent,
// always with a decimal point; "inf", "-inf" and "NaN".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // 400 bytes hold the longest fixed form of a double, such as the smallest subnormal with its few
  // hundred digits after "0.".
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string out(buffer, end);
  // Example: 1e20 prints "100000000000000000000" and becomes "100000000000000000000.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// How a found value is named in an invalid-type or invalid-value description.
std::string found(const tpp::node& node) {
  // Scalars are shown with their values, arrays and tables by kind alone: "integer `-3`", "map".
  switch (node.type()) {
    case tpp::node_type::string: return "string " + quoted(node.as_string()->get());
    case tpp::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case tpp::node_type::floating_point: return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case tpp::node_type::boolean: return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case tpp::node_type::date: return "date `" + streamed(*node.as_date()) + "`";
    case tpp::node_type::time: return "time `" + streamed(*node.as_time()) + "`";
    case tpp::node_type::date_time: return "datetime `" + streamed(*node.as_date_time()) + "`";
    case tpp::node_type::array: return "sequence";
    case tpp::node_type::table: return "map";
    case tpp::node_type::none: break;
  }
  // A none node breaks out of the switch and is named "nothing".
  return "nothing";
}

std::string invalid_type(const tpp::node& node, std::string_view expected) {
  return "invalid type: " + found(node) + ", expected " + std::string(expected);
}

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`", or
// "there are no {things}".
template <typename Names>
std::string expected_names(const Names& names, std::string_view things) {
  std::string out;
  // std::ranges::size serves both the span of variant texts and the transformed view of field
  // names.
  const std::size_t count = std::ranges::size(names);
  if (count == 0) return "there are no " + std::string(things);
  out = count <= 2 ? "expected " : "expected one of ";
  std::size_t i = 0;
  for (const std::string_view name : names) {
    if (i > 0) out += count == 2 ? " or " : ", ";
    out += "`" + std::string(name) + "`";
    ++i;
  }
  return out;
}

std::string unknown_variant(std::string_view given, std::span<const std::string_view> texts) {
  return "unknown variant `" + std::string(given) + "`, " + expected_names(texts, "variants");
}

// Example: 2 elements for struct Window with 3 fields give "invalid length 2, expected struct
// Window with 3 elements".
std::string invalid_length(std::size_t given, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(given) + ", expected struct " + std::string(name) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

using Entry = std::pair<const tpp::key*, const tpp::node*>;

// The entries of a table in the order the text gives their keys (the parser keeps
// them sorted by name). The name breaks ties, so the order is total without a stable
// sort (whose temporary buffer clang with libstdc++ 12 reports as deprecated).
std::vector<Entry> in_document_order(const tpp::table& table) {
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::ranges::sort(entries, {}, [](const Entry& entry) {
    const tpp::source_position& at = entry.first->source().begin;
    return std::tuple(at.line, at.column, std::string_view(entry.first->str()));
  });
  return entries;
}

// Whether `text` parses; it settles which header a header failure belongs to.
bool parses(std::string_view text) {
  try {
    // The parsed table is thrown away; only whether the parser threw matters, and each call parses
    // the prefix again in full.
    std::ignore = tpp::parse(text);
    return true;
  } catch (const tpp::parse_error&) {
    return false;
  }
}

// Only an empty table or an empty array counts; any scalar, even an empty string, gives false.
bool is_empty_table_or_array(const tpp::node& node) {
  if (const tpp::table* table = node.as_table()) return table->empty();
  if (const tpp::array* array = node.as_array()) return array->empty();
  return false;
}

}  // namespace

bool Value::read_text(std::string& out) const {
  const tpp::node& node = Reading::node(*this);
  // Only a TOML string is accepted; numbers and other values are not turned into text.
  if (const auto* text = node.as_string()) {
    out = text->get();
    return true;
  }
  return Reading::fail(*this, {}, &node.source(), invalid_type(node, "a string"));
}

bool Value::read_u64(std::uint64_t& out) const {
  const tpp::node& node = Reading::node(*this);
  if (const auto* integer = node.as_integer()) {
    // The parser holds integers as signed 64-bit values, so only negatives need rejecting: -1
    // gives "invalid value: integer `-1`, expected u64".
    if (integer->get() < 0) {
      return Reading::fail(*this, {}, &node.source(), "invalid value: " + found(node) + ", expected u64");
    }
    out = static_cast<std::uint64_t>(integer->get());
    return true;
  }
  return Reading::fail(*this, {}, &node.source(), invalid_type(node, "u64"));
}

bool Value::read_f64(double& out) const {
  const tpp::node& node = Reading::node(*this);
  if (const auto* number = node.as_floating_point()) {
    out = number->get();
    return true;
  }
  if (const auto* integer = node.as_integer()) {
    // Above 2^53 the conversion rounds to the nearest double: 9007199254740993 reads as
    // 9007199254740992.
    out = static_cast<double>(integer->get());
    return true;
  }
  return Reading::fail(*this, {}, &node.source(), invalid_type(node, "f64"));
}

bool Value::read_bool(bool& out) const {
  const tpp::node& node = Reading::node(*this);
  if (const auto* flag = node.as_boolean()) {
    out = flag->get();
    return true;
  }
  return Reading::fail(*this, {}, &node.source(), invalid_type(node, "a boolean"));
}

bool Value::read_variant(std::span<const std::string_view> texts, std::size_t& out) const {
  const tpp::node& node = Reading::node(*this);
  // Gives texts.size() when the name is absent, which both branches test as "not found".
  const auto position = [&](std::string_view given) {
    return static_cast<std::size_t>(std::ranges::find(texts, given) - texts.begin());
  };
  if (const auto* text = node.as_string()) {
    out = position(text->get());
    if (out < texts.size()) return true;
    return Reading::fail(*this, {}, &node.source(), unknown_variant(text->get(), texts));
  }
  // A string is the plain form; otherwise only a table is accepted, and its single key names the
  // variant.
  const tpp::table* table = node.as_table();
  if (table == nullptr) return Reading::fail(*this, {}, &node.source(), "wanted string or table");
  if (table->empty()) {
    return Reading::fail(*this, {}, &node.source(), "wanted exactly 1 element, found 0 elements");
  }
  if (table->size() > 1) {
    return Reading::fail(*this, {}, &node.source(), "wanted exactly 1 element, more than 1 element");
  }
  // With a single entry, the sort only gathers it; front() is that entry.
  const auto [key, inner] = in_document_order(*table).front();
  out = position(key->str());
  // An unknown name is placed at the key itself, while a non-empty inner value is placed at that
  // value.
  if (out == texts.size()) return Reading::fail(*this, {}, &key->source(), unknown_variant(key->str(), texts));
  if (!is_empty_table_or_array(*inner)) {
    return Reading::fail(*this, {}, &inner->source(), invalid_type(*inner, "an empty table or array"));
  }
  return true;
}

bool Value::read_record(std::string_view name, ForeignKeys foreign_keys, std::span<const FieldKey> keys,
                        const std::function<bool(std::size_t, const Value&)>& field) const {
  const tpp::node& node = Reading::node(*this);
  if (const tpp::table* table = node.as_table()) {
    // seen[i] marks the declared keys that appeared; the required ones are checked only after the
    // table's last entry.
    std::vector<bool> seen(keys.size());
    for (const auto& [key, item] : in_document_order(*table)) {
      // Keys match exactly as written, case included.
      const auto known = std::ranges::find(keys, key->str(), &FieldKey::name);
      if (known == keys.end()) {
        // A skipped key's value is never read, so a wrong type under it cannot fail.
        if (foreign_keys == ForeignKeys::Ignore) continue;
        // The unknown key is added to the path, and the failure is placed at the key.
        return Reading::fail(*this, key->str(), &key->source(),
                             "unknown field `" + std::string(key->str()) + "`, " +
                                 expected_names(keys | std::views::transform(&FieldKey::name), "fields"));
      }
      const auto i = static_cast<std::size_t>(known - keys.begin());
      seen[i] = true;
      // A false from a field reader has already recorded its failure, so it is passed up with
      // nothing more recorded.
      if (!field(i, Reading::entry(*this, *item, key->str()))) return false;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].required && !seen[i]) {
        // A failure in the root table stays unplaced and shows the bare description; a nested
        // table is placed at its own span.
        return Reading::fail(*this, {}, Reading::is_root(*this) ? nullptr : &node.source(),
                             "missing field `" + std::string(keys[i].name) + "`");
      }
    }
    return true;
  }
  // Positional form: element i feeds field i in declaration order.
  if (const tpp::array* array = node.as_array()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i < array->size()) {
        if (!field(i, Reading::element(*this, (*array)[i], i))) return false;
      } else if (keys[i].required) {
        return Reading::fail(*this, {}, &node.source(), invalid_length(i, name, keys.size()));
      }
    }
    // Under Ignore, elements past the last key are neither read nor counted against the record.
    if (foreign_keys == ForeignKeys::Reject && array->size() > keys.size()) {
      return Reading::fail(*this, {}, &node.source(), invalid_length(array->size(), name, keys.size()));
    }
    return true;
  }
  return Reading::fail(*this, {}, &node.source(), invalid_type(node, "struct " + std::string(name)));
}

bool Value::read_map(const std::function<bool(std::string_view, const Value&)>& entry) const {
  const tpp::node& node = Reading::node(*this);
  const tpp::table* table = node.as_table();
  if (table == nullptr) return Reading::fail(*this, {}, &node.source(), invalid_type(node, "a map"));
  // Entries reach the callback in document order, and a false from it stops the walk.
  for (const auto& [key, item] : in_document_order(*table)) {
    if (!entry(key->str(), Reading::entry(*this, *item, key->str()))) return false;
  }
  return true;
}

bool Value::read_sequence(const std::function<bool(const Value&)>& element) const {
  const tpp::node& node = Reading::node(*this);
  const tpp::array* array = node.as_array();
  if (array == nullptr) return Reading::fail(*this, {}, &node.source(), invalid_type(node, "a sequence"));
  // Each element's array position becomes its path step, such as "[0]".
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (!element(Reading::element(*this, (*array)[i], i))) return false;
  }
  return true;
}

std::expected<void, ReadError> read_document(std::string_view text,
                                             const std::function<bool(const Value&)>& root) {
  // The parser descends recursively into nested keys, tables and arrays; the depth is
  // bounded before it runs, so that no text can exhaust a thread's stack.
  if (const auto deep = too_deep(text)) {
    // Path "." marks a failure of the document as a whole rather than of any key.
    return std::unexpected(ReadError{
        ".", placed_message(text, text_span(text, deep->begin, deep->end),
                            "nesting is too deep: more than " + std::to_string(kMaxNesting) +
                                " levels of tables, arrays and keys")});
  }
  tpp::table document;
  try {
    // Syntax errors and repeated keys arrive as parse_error; parse_error_message rewrites the
    // parser's description, using the parses probe to settle header failures.
    document = tpp::parse(text);
  } catch (const tpp::parse_error& error) {
    const tpp::source_region& at = error.source();
    return std::unexpected(ReadError{
        ".", parse_error_message(text, {at.begin.line, at.begin.column, at.end.line, at.end.column},
                                 error.description(), parses)});
  }
  // The reading lives in this frame, so every Value made under root refers to it only while root
  // runs.
  Reading reading{text, std::nullopt};
  if (root(Reading::root(document, reading))) return {};
  // A false from root follows a failure recorded by Reading::fail, which is moved out as the
  // error.
  return std::unexpected(std::move(*reading.failure));
}

}  // namespace sorrelvex::util::toml
