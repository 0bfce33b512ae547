#include "util/toml_parse_error.hpp"

#include <optional>

#include "util/toml_scan.hpp"
#include "util/utf8.hpp"

namespace sorrelvex::util::toml {
namespace {

constexpr std::string_view kHeaderScope = "Error while parsing table header: ";
constexpr std::string_view kPairScope = "Error while parsing key-value pair: ";

// What follows the quoted key in the parser's description of a repeated or redefined
// key written by `key`: "cannot insert '{key}' into existing inline table", "cannot
// redefine existing table '{key}'", "cannot redefine existing {type} '{key}' as table"
// (or "as array-of-tables") for a header, "cannot redefine existing {type} '{key}'" for
// a key-value pair. Empty when the description is none of these.
std::string_view after_key(std::string_view cause, const WrittenKey& key) {
  if (!key.header) return cause.starts_with("cannot redefine existing ") ? "'" : "";
  if (cause.starts_with("cannot insert '")) return "' into existing inline table";
  if (!cause.starts_with("cannot redefine existing ")) return "";
  if (key.array_header) return "' as array-of-tables";
  return cause.starts_with("cannot redefine existing table '") ? "'" : "' as table";
}

// The key that the failure at byte `offset` names. A header fails either at its "[" (its
// last segment is taken) or just past its line (a leading segment names no table that
// it can extend); when a header begins right there, the text up to it parses in the
// first case only.
std::optional<WrittenKey> failing_key(std::string_view text, std::size_t offset, bool header,
                                      const std::function<bool(std::string_view)>& parses) {
  const KeysBefore keys = keys_before(text, offset);
  if (!header) return keys.last && !keys.last->header ? keys.last : std::nullopt;
  const bool header_here = keys.last && keys.last->header && keys.last->begin() == offset;
  if (!header_here) return keys.header;
  if (!keys.header || parses(text.substr(0, offset))) return keys.last;
  return keys.header;
}

// `description` with its control characters written as the parser writes a single
// character it saw ("\n", "\u0001"); the parser leaves them raw where it quotes the
// text it read so far ("expected 'true', saw 'tru" and a line break).
std::string escaped(std::string_view description) {
  static constexpr std::string_view kNamed[] = {"\\b", "\\t", "\\n", "\\u000B", "\\f", "\\r"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(description.size());
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x08 && byte <= 0x0D) {
      out += kNamed[byte - 0x08];
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string parse_error_message(std::string_view text, TextSpan at, std::string_view description,
                                const std::function<bool(std::string_view)>& parses) {
  std::string out = escaped(description);
  const bool header = out.starts_with(kHeaderScope);
  const std::size_t open = out.find('\'');
  if ((header || out.starts_with(kPairScope)) && open != std::string::npos) {
    if (const auto key = failing_key(text, byte_offset(text, at.line, at.column), header, parses)) {
      const std::string_view cause = std::string_view(out).substr((header ? kHeaderScope : kPairScope).size());
      if (const std::string_view suffix = after_key(cause, *key); !suffix.empty()) {
        // The parser's text may also stop short: it holds at most 511 bytes.
        out.replace(open + 1, std::string::npos, spelled(text, *key));
        out += suffix;
        if (header) at = text_span(text, key->begin(), key->begin());
      }
    }
  }
  return placed_message(text, at, utf8_lossy(out));
}

}  // namespace sorrelvex::util::toml
