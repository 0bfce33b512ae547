/*
 * Implements the JSON writers: leaf writers for strings, floats, byte arrays and keys, and record
 * writers that emit each member as a key followed by its value. Separators come from
 * write_json_key, which inspects the buffer's last byte, so each value must follow its key
 * directly and every object must append '{' before its first key. Nested record writers are
 * helpers in an unnamed namespace, passed by name to write_json_optional when their member is
 * optional.
 */
#include "types/json.hpp"

#include <cmath>

#include "util/shortest_decimal.hpp"

namespace sorrelvex::types {
namespace {

void write_server_anchor(std::string& out, const ServerAnchor& anchor) {
  out += '{';
  write_json_key(out, "ts_ingest_ns");
  write_json_integer(out, anchor.ts_ingest_ns);
  write_json_key(out, "server_anchor_offset_ns");
  write_json_integer(out, anchor.server_anchor_offset_ns);
  out += '}';
}

void write_eval(std::string& out, const EvalContext& eval) {
  out += '{';
  write_json_key(out, "eval_run_id");
  write_json_id(out, eval.eval_run_id);
  write_json_key(out, "arm_label");
  write_json_string(out, eval.arm_label);
  out += '}';
}

void write_range(std::string& out, const ByteRange& range) {
  out += '{';
  write_json_key(out, "start");
  write_json_integer(out, range.start);
  write_json_key(out, "end");
  write_json_integer(out, range.end);
  out += '}';
}

void write_payload_ref(std::string& out, const PayloadRef& ref) {
  out += '{';
  write_json_key(out, "object_key");
  write_json_string(out, ref.object_key);
  write_json_key(out, "range");
  write_json_optional(out, ref.range, write_range);
  write_json_key(out, "content_sha256");
  write_json_optional(out, ref.content_sha256);
  out += '}';
}

void write_blob(std::string& out, const BoundedBlob& blob) {
  out += '{';
  write_json_key(out, "bytes");
  write_json_bytes(out, blob.bytes);
  write_json_key(out, "schema_version");
  write_json_optional(out, blob.schema_version);
  out += '}';
}

void write_pose(std::string& out, const Se3Pose& pose) {
  out += '{';
  // A fixed array keeps the key order x, y, z, qw, qx, qy, qz; each component goes through
  // write_json_number, so a non-finite one becomes null.
  const std::pair<const char*, double> members[] = {{"x", pose.x},   {"y", pose.y},   {"z", pose.z},
                                                    {"qw", pose.qw}, {"qx", pose.qx}, {"qy", pose.qy},
                                                    {"qz", pose.qz}};
  for (const auto& [key, value] : members) {
    write_json_key(out, key);
    write_json_number(out, value);
  }
  out += '}';
}

template <typename E>
void write_enum(std::string& out, E value) {
  // A function template so an instance such as write_enum<Trust> can be passed to
  // write_json_optional.
  write_json_string(out, to_text(value));
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 0x20 and up other than quote and backslash extend the plain run; any other byte
    // flushes the run and writes an escape.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (byte) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
  }
  // Copies the trailing plain run; when nothing needed escaping, plain is still 0 and this copies
  // the whole text in one append.
  out.append(text, plain);
  out += '"';
}

template <std::floating_point T>
void write_json_float(std::string& out, T value, int min_plain, int max_plain) {
  // NaN and both infinities become null, since JSON has no literal for them.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  util::append_decimal(out, util::shortest_decimal(value), {min_plain, max_plain, true});
}

// Explicit instantiations make this template, defined only here, usable from other files for
// exactly float and double.
template void write_json_float(std::string&, float, int, int);
template void write_json_float(std::string&, double, int, int);

// Fixes the plain-notation exponent range at -5..15 for every double the record writers emit.
void write_json_number(std::string& out, double value) { write_json_float(out, value, -5, 15); }

void write_json_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Commas go between elements only; an empty span gives [].
    if (i > 0) out += ',';
    write_json_integer(out, bytes[i]);
  }
  out += ']';
}

void write_json_key(std::string& out, std::string_view key) {
  // An empty buffer or one ending in '{' gets no comma: in {"a":1,"b":2} the first key follows '{'
  // and the second follows '1', so only the second gets one.
  if (!out.empty() && out.back() != '{') out += ',';
  write_json_string(out, key);
  out += ':';
}

void write_json(std::string& out, const Provenance& provenance) {
  out += '{';
  write_json_key(out, "kind");
  // A present generator, even an empty one, selects the synthetic form.
  if (provenance.synthetic_generator) {
    write_json_string(out, "synthetic");
    write_json_key(out, "generator");
    write_json_string(out, *provenance.synthetic_generator);
  } else {
    write_json_string(out, "real");
  }
  out += '}';
}

void write_json(std::string& out, FailureClass failure_class) { write_enum(out, failure_class); }

void write_json(std::string& out, const Rollout& rollout) {
  out += '{';
  write_json_key(out, "id");
  write_json_id(out, rollout.id);
  write_json_key(out, "tenant_id");
  write_json_string(out, rollout.tenant_id.str());
  write_json_key(out, "robot_id");
  write_json_string(out, rollout.robot_id.str());
  write_json_key(out, "episode_id");
  write_json_id(out, rollout.episode_id);
  write_json_key(out, "step_index");
  write_json_integer(out, rollout.step_index);
  write_json_key(out, "boot_id");
  write_json_id(out, rollout.clock.boot_id);
  write_json_key(out, "mono_ns");
  write_json_integer(out, rollout.clock.mono_ns);
  write_json_key(out, "ts_wall_ns");
  write_json_integer(out, rollout.clock.ts_wall_ns);
  write_json_key(out, "server_anchor");
  write_json_optional(out, rollout.server_anchor, write_server_anchor);
  write_json_key(out, "policy_version");
  write_json_string(out, rollout.policy_version.str());
  write_json_key(out, "model_hash");
  write_json_string(out, rollout.model_hash);
  write_json_key(out, "trust");
  write_json_optional(out, rollout.trust, write_enum<Trust>);
  write_json_key(out, "embodiment");
  write_json_string(out, rollout.embodiment);
  write_json_key(out, "task_id");
  write_json_string(out, rollout.task_id);
  write_json_key(out, "eval");
  write_json_optional(out, rollout.eval, write_eval);
  write_json_key(out, "observation_ref");
  write_payload_ref(out, rollout.observation_ref);
  write_json_key(out, "action_ref");
  write_payload_ref(out, rollout.action_ref);
  write_json_key(out, "context");
  write_blob(out, rollout.context);
  write_json_key(out, "schema_conformance");
  write_enum(out, rollout.schema_conformance);
  write_json_key(out, "inference_us");
  write_json_integer(out, rollout.inference_us);
  write_json_key(out, "tags");
  // Tags are written in the map's iteration order, keys and values both escaped; an empty map
  // gives {}, and the next write_json_key sees '}' and adds its comma.
  out += '{';
  for (const auto& [key, value] : rollout.tags) {
    write_json_key(out, key);
    write_json_string(out, value);
  }
  out += '}';
  write_json_key(out, "provenance");
  // The nested provenance object opens with '{', so its own first key gets no comma.
  write_json(out, rollout.provenance);
  write_json_key(out, "pose");
  write_json_optional(out, rollout.pose, write_pose);
  write_json_key(out, "frame_id");
  write_json_string(out, rollout.frame_id);
  write_json_key(out, "station_id");
  write_json_string(out, rollout.station_id);
  write_json_key(out, "signals");
  out += '{';
  // Signal values go through write_json_number, so a NaN or infinite signal is written as null.
  for (const auto& [key, value] : rollout.signals) {
    write_json_key(out, key);
    write_json_number(out, value);
  }
  out += '}';
  // The first brace closes signals, the second the rollout object.
  out += '}';
}

}  // namespace sorrelvex::types
