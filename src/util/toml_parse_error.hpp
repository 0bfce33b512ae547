// The placed message of a failure that the TOML parser reports. Its description is the
// parser's own, except where the parser names a repeated or redefined key: it names
// such a key from a recording of the text that repeats parts of quoted segments
// ("ararm" for "arm") and keeps a space that follows one, and it places a table header
// that cannot extend what its leading segments name past the header's line. There the
// key is spelled as the text writes it and the failure is placed at the header.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/toml_snippet.hpp"

namespace sorrelvex::util::toml {

// `at` and `description` are the parser's; `parses(prefix)` tells whether a prefix of
// `text` parses, which settles whether a header failure placed at the start of a
// header belongs to that header or to the one before it.
[[nodiscard]] std::string parse_error_message(std::string_view text, TextSpan at, std::string description,
                                              const std::function<bool(std::string_view)>& parses);

}  // namespace sorrelvex::util::toml
