#include "curation/view.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "types/enums.hpp"
#include "types/uuid.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::curation {
namespace {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_optional_i64(std::string& out, std::optional<std::int64_t> value) {
  if (!value) {
    out += "null";
    return;
  }
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value);
  out.append(buffer.data(), result.ptr);
}

template <typename Tag>
void append_id(std::string& out, const types::Id<Tag>& id) {
  std::array<char, types::kUuidTextLength> text{};
  id.uuid().format_to(text.data());
  out += '"';
  out.append(text.data(), text.size());
  out += '"';
}

void append_provenance(std::string& out, const types::Provenance& provenance) {
  if (!provenance.synthetic_generator) {
    out += R"({"kind":"real"})";
    return;
  }
  out += R"({"kind":"synthetic","generator":)";
  append_string(out, *provenance.synthetic_generator);
  out += '}';
}

void append_spec(std::string& out, const SliceSpec& spec) {
  out += R"({"policy_version":)";
  append_optional_string(out, spec.policy_version);
  out += R"(,"failure_class":)";
  if (spec.failure_class) {
    append_string(out, types::to_text(*spec.failure_class));
  } else {
    out += "null";
  }
  out += R"(,"task_id":)";
  append_optional_string(out, spec.task_id);
  out += R"(,"site":)";
  append_optional_string(out, spec.site);
  out += R"(,"outcome_ts":{"start_ns":)";
  append_optional_i64(out, spec.outcome_ts.start_ns);
  out += R"(,"end_ns":)";
  append_optional_i64(out, spec.outcome_ts.end_ns);
  out += R"(},"min_confidence":)";
  append_f32(out, spec.min_confidence);
  out += R"(,"include_synthetic":)";
  out += spec.include_synthetic ? "true" : "false";
  out += R"(,"grain":)";
  append_string(out, grain_text(spec.grain));
  out += '}';
}

void append_item(std::string& out, const PinnedItem& item) {
  out += R"({"episode_id":)";
  append_id(out, item.episode_id);
  out += R"(,"rollout_id":)";
  append_id(out, item.rollout_id);
  out += R"(,"feedback_id":)";
  append_id(out, item.feedback_id);
  out += R"(,"provenance":)";
  append_provenance(out, item.provenance);
  out += '}';
}

}  // namespace

void append_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  // Shortest round-trip digits as "d[.ddd]e±xx".
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view text(buffer.data(), written.ptr);
  const std::size_t e_at = text.find('e');
  std::string digits(1, text[0]);
  if (e_at > 1) digits.append(text.substr(2, e_at - 2));
  const bool negative_exponent = text[e_at + 1] == '-';
  int magnitude = 0;
  std::from_chars(text.data() + e_at + 2, text.data() + text.size(), magnitude);
  const int exponent = negative_exponent ? -magnitude : magnitude;
  const auto count = static_cast<int>(digits.size());

  if (exponent < -6 || exponent > 12) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += negative_exponent ? "e-" : "e+";
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (count > exponent + 1) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    out += ".0";
  }
}

std::string write_view(const SliceSpec& spec, std::span<const PinnedItem> items,
                       std::span<const types::EpisodeId> episodes) {
  // About 215 bytes of spec and frame, 190 per item, 39 per episode.
  std::string out;
  out.reserve(256 + 192 * items.size() + 40 * episodes.size());
  out += R"({"spec":)";
  append_spec(out, spec);
  out += R"(,"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_item(out, items[i]);
  }
  out += R"(],"episodes":[)";
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    if (i > 0) out += ',';
    append_id(out, episodes[i]);
  }
  out += "]}";
  return out;
}

std::string content_hash(Grain grain, std::string_view view) {
  std::string message;
  message.reserve(8 + view.size());
  const std::uint64_t length = view.size();
  for (int shift = 0; shift < 64; shift += 8) message += static_cast<char>((length >> shift) & 0xff);
  message += view;
  const std::uint64_t digest = util::siphash13(
      {reinterpret_cast<const unsigned char*>(message.data()), message.size()});
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(digest));
  std::string text = "sha-fnv:";
  text += grain_text(grain);
  text += ':';
  text.append(hex.data(), 16);
  return text;
}

}  // namespace sorrelvex::curation
