// The placed message of a failure that the TOML parser reports. Its description is the
// parser's own, mended where the parser garbles the text it quotes: it names a repeated
// or redefined key from a recording of the text that repeats parts of quoted segments
// ("ararm" for "arm"), keeps a space that follows one, and cuts long keys short; it
// places a table header that cannot extend what its leading segments name past the
// header's line; and it leaves line breaks raw in the text it quotes. Here such a key
// is spelled as the text writes it, the failure is placed at the header, and control
// characters are escaped as the parser escapes a single character it saw.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/toml_snippet.hpp"

namespace sorrelvex::util::toml {

// `at` and `description` are the parser's; `parses(prefix)` tells whether a prefix of
// `text` parses, which settles whether a header failure placed at the start of a
// header belongs to that header or to the one before it.
[[nodiscard]] std::string parse_error_message(std::string_view text, TextSpan at, std::string_view description,
                                              const std::function<bool(std::string_view)>& parses);

}  // namespace sorrelvex::util::toml
