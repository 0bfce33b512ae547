#include "util/toml_scan.hpp"

#include <vector>

namespace sorrelvex::util::toml {
namespace {

constexpr bool is_key_byte(char c) noexcept {
  // Bare key characters, and every byte of a non-ASCII character (taken as a key
  // segment, so that it counts towards the depth if the parser accepts it).
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool is_quote(char c) noexcept { return c == '"' || c == '\''; }

// One walk over the text. The open arrays and inline tables are kept on an explicit
// stack; `step` advances by at least one byte or closes one of them, so the walk ends.
class Walker {
 public:
  Walker(std::string_view text, std::size_t until) : text_(text), until_(until) {}

  void run() {
    // Every key is read within the one step that begins at its statement.
    while (at_ < text_.size() && at_ <= until_ && !deep) step();
  }

  std::optional<ByteSpan> deep;  // the first token past the nesting limit
  KeysBefore keys;               // the keys written last by `until`

 private:
  // An open array (whose elements sit at `depth`) or inline table (whose keys' first
  // segments sit at `depth` + 1).
  struct Open {
    bool array;
    std::size_t depth;
  };

  [[nodiscard]] char peek(std::size_t ahead = 0) const noexcept {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }

  void step() {
    skip_blank();
    if (at_ >= text_.size()) return;
    if (open_.empty()) return statement();
    const Open open = open_.back();
    const char c = peek();
    if (c == (open.array ? ']' : '}')) {
      open_.pop_back();
      ++at_;
    } else if (c == ',') {
      ++at_;
    } else if (open.array) {
      value(open.depth);
    } else if (is_key_byte(c) || is_quote(c)) {
      key_value(open.depth);
    } else {
      ++at_;
    }
  }

  // A table header, a key-value pair, or a byte the parser will reject.
  void statement() {
    const char c = peek();
    if (c == '[') return header();
    if (is_key_byte(c) || is_quote(c)) return key_value(table_depth_);
    ++at_;
  }

  void header() {
    const std::size_t begin = at_;
    const bool array = peek(1) == '[';
    at_ += array ? 2 : 1;
    skip_spaces();
    std::size_t depth = key(0, begin, array);
    if (deep) return;
    if (array && ++depth > kMaxNesting) deep = ByteSpan{begin, begin + 2};
    table_depth_ = depth;
  }

  // A key whose first segment sits at `base` + 1, then "=" and its value.
  void key_value(std::size_t base) {
    const std::size_t depth = key(base, std::nullopt, false);
    if (deep) return;
    skip_spaces();
    if (peek() != '=') return;
    ++at_;
    skip_spaces();
    value(depth);
  }

  // The segments of a key; returns the depth of its last segment.
  std::size_t key(std::size_t base, std::optional<std::size_t> header, bool array_header) {
    const std::size_t first = at_;
    std::size_t last_end = at_;
    std::size_t depth = base;
    while (at_ < text_.size()) {
      const std::size_t segment = at_;
      if (is_quote(peek())) {
        skip_string();
      } else {
        while (at_ < text_.size() && is_key_byte(peek())) ++at_;
      }
      if (at_ == segment) break;
      last_end = at_;
      if (++depth > kMaxNesting) {
        deep = ByteSpan{segment, at_};
        return depth;
      }
      skip_spaces();
      if (peek() != '.') break;
      ++at_;
      skip_spaces();
    }
    const WrittenKey written{{first, last_end}, header, array_header};
    if (last_end > first && written.begin() <= until_) {
      keys.last = written;
      if (header && *header < until_) keys.header = written;
    }
    return depth;
  }

  // The value held at `depth`: an array opens a level, an inline table is opened for
  // its keys, a string or any other value is passed over.
  void value(std::size_t depth) {
    const char c = peek();
    if (c == '[') {
      if (depth + 1 > kMaxNesting) {
        deep = ByteSpan{at_, at_ + 1};
        return;
      }
      open_.push_back({true, depth + 1});
      ++at_;
    } else if (c == '{') {
      open_.push_back({false, depth});
      ++at_;
    } else if (is_quote(c)) {
      skip_string();
    } else {
      const std::size_t begin = at_;
      pass_value_text();
      if (at_ == begin) ++at_;
      // A date and a time may be written apart, with a space between them.
      if (is_date(text_.substr(begin, at_ - begin)) && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) &&
          peek(3) == ':') {
        ++at_;
        pass_value_text();
      }
    }
  }

  void pass_value_text() {
    while (at_ < text_.size() && !is_value_end(peek())) ++at_;
  }

  static constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

  // "YYYY-MM-DD" in form (not checked for range).
  static constexpr bool is_date(std::string_view token) noexcept {
    if (token.size() != 10) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (i == 4 || i == 7 ? token[i] != '-' : !is_digit(token[i])) return false;
    }
    return true;
  }

  static constexpr bool is_value_end(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
  }

  // A basic or literal string, single- or multi-line. A single-line string ends at its
  // line's end at the latest.
  void skip_string() {
    const char quote = peek();
    const bool basic = quote == '"';
    if (peek(1) == quote && peek(2) == quote) {
      at_ += 3;
      while (at_ < text_.size()) {
        if (basic && peek() == '\\') {
          at_ += 2;
        } else if (peek() == quote && peek(1) == quote && peek(2) == quote) {
          at_ += 3;
          // Up to two quotes just before the closing three belong to the content.
          for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++at_;
          return;
        } else {
          ++at_;
        }
      }
      at_ = text_.size();
      return;
    }
    ++at_;
    while (at_ < text_.size() && peek() != '\n') {
      const char c = peek();
      ++at_;
      if (c == quote) return;
      if (basic && c == '\\' && at_ < text_.size() && peek() != '\n') ++at_;
    }
  }

  void skip_spaces() {
    while (peek() == ' ' || peek() == '\t') ++at_;
  }

  // White space, line ends and comments.
  void skip_blank() {
    while (at_ < text_.size()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (c == '#') {
        while (at_ < text_.size() && peek() != '\n') ++at_;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t until_;
  std::size_t at_ = 0;
  std::size_t table_depth_ = 0;  // the depth of the current header's table
  std::vector<Open> open_;
};

}  // namespace

std::optional<ByteSpan> too_deep(std::string_view text) {
  Walker walker(text, std::string_view::npos);
  walker.run();
  return walker.deep;
}

KeysBefore keys_before(std::string_view text, std::size_t offset) {
  Walker walker(text, offset);
  walker.run();
  return walker.keys;
}

std::string spelled(std::string_view text, const WrittenKey& key) {
  const std::string_view written = text.substr(key.segments.begin, key.segments.end - key.segments.begin);
  std::string out;
  out.reserve(written.size());
  char quote = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (quote == 0) {
      if (c == ' ' || c == '\t') continue;
      if (is_quote(c)) quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (quote == '"' && c == '\\' && i + 1 < written.size()) {
      out += c;
      out += written[++i];
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace sorrelvex::util::toml
