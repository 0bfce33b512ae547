/*
 * Serializes a slice's spec, pinned items and episodes into one compact JSON string with a fixed
 * member order, then hashes that string into the slice's content hash. write_view calls write_spec
 * and write_item in turn, and content_hash takes the finished text, so the hash changes whenever
 * any spec field, item or episode changes.
 */
#include "curation/view.hpp"

#include <cstdint>

#include "types/json.hpp"
#include "util/hex.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::curation {
namespace {

using types::write_json;
using types::write_json_id;
using types::write_json_key;
using types::write_json_optional;
using types::write_json_string;

// Adapts the integer writer to the (out, value) callback shape that write_json_optional takes for
// the outcome-time bounds.
void write_integer(std::string& out, std::int64_t value) { types::write_json_integer(out, value); }

void write_spec(std::string& out, const SliceSpec& spec) {
  out += '{';
  write_json_key(out, "policy_version");
  write_json_optional(out, spec.policy_version);
  write_json_key(out, "failure_class");
  write_json_optional(out, spec.failure_class,
                      [](std::string& o, types::FailureClass c) { write_json(o, c); });
  write_json_key(out, "task_id");
  write_json_optional(out, spec.task_id);
  write_json_key(out, "site");
  write_json_optional(out, spec.site);
  write_json_key(out, "outcome_ts");
  // The window is a nested object, and both bounds are always written, as null when absent.
  out += '{';
  write_json_key(out, "start_ns");
  write_json_optional(out, spec.outcome_ts.start_ns, write_integer);
  write_json_key(out, "end_ns");
  write_json_optional(out, spec.outcome_ts.end_ns, write_integer);
  out += '}';
  write_json_key(out, "min_confidence");
  write_min_confidence(out, spec.min_confidence);
  write_json_key(out, "include_synthetic");
  out += spec.include_synthetic ? "true" : "false";
  write_json_key(out, "grain");
  write_json_string(out, grain_text(spec.grain));
  out += '}';
}

void write_item(std::string& out, const PinnedItem& item) {
  out += '{';
  write_json_key(out, "episode_id");
  write_json_id(out, item.episode_id);
  write_json_key(out, "rollout_id");
  write_json_id(out, item.rollout_id);
  write_json_key(out, "feedback_id");
  write_json_id(out, item.feedback_id);
  write_json_key(out, "provenance");
  write_json(out, item.provenance);
  out += '}';
}

}  // namespace

void write_min_confidence(std::string& out, float value) {
  types::write_json_float(out, value, -6, 12);
}

std::string write_view(const SliceSpec& spec, std::span<const PinnedItem> items,
                       std::span<const types::EpisodeId> episodes) {
  // About 215 bytes of spec and frame, 190 per item, 39 per episode.
  std::string out;
  // This sets capacity only, rounded up from those estimates so a typical view does not
  // reallocate; the text written is unaffected.
  out.reserve(256 + 192 * items.size() + 40 * episodes.size());
  out += '{';
  write_json_key(out, "spec");
  write_spec(out, spec);
  write_json_key(out, "items");
  out += '[';
  // A comma goes before every element after the first, so an empty list is written as [] with no
  // trailing comma.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_item(out, items[i]);
  }
  out += ']';
  write_json_key(out, "episodes");
  out += '[';
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    if (i > 0) out += ',';
    write_json_id(out, episodes[i]);
  }
  out += "]}";
  return out;
}

std::string content_hash(Grain grain, std::string_view view) {
  std::string message;
  message.reserve(8 + view.size());
  const std::uint64_t length = view.size();
  // The length goes first, lowest byte first, built by shifts so the bytes match on any host; a
  // 300-byte view gives 2C 01 and then six zero bytes.
  for (int shift = 0; shift < 64; shift += 8) message += static_cast<char>((length >> shift) & 0xff);
  message += view;
  const std::uint64_t digest = util::siphash13(
      {reinterpret_cast<const unsigned char*>(message.data()), message.size()});
  std::string text = "sha-fnv:";
  text += grain_text(grain);
  text += ':';
  util::append_hex64(text, digest);
  return text;
}

}  // namespace sorrelvex::curation
