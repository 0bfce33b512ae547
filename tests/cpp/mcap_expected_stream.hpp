// Test support: the message stream an MCAP file must yield, read from the expected-records
// JSON beside it ({"records": [{"type": ..., "fields": [[name, value], ...]}, ...]}, values
// as strings). Each Message is mapped to a topic through the latest Channel record with
// its channel id. Holds the small JSON reader this needs (strings, arrays, objects).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorrelvex::mcap::testing {

// One message as the test compares it: its topic and the two times from the JSON.
struct StreamedMessage {
  std::string topic;
  std::uint64_t log_time;
  std::uint64_t publish_time;
  friend bool operator==(const StreamedMessage&, const StreamedMessage&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const StreamedMessage& message) {
  return out << "{" << message.topic << ", " << message.log_time << ", " << message.publish_time << "}";
}

// One tree node for any JSON value; strings and scalars differ only in how they were read.
struct JsonValue {
  std::string text;                // a string, or a literal or number as written
  std::vector<JsonValue> items;    // array elements, or object values
  std::vector<std::string> keys;   // object keys (empty for arrays)

  // Linear search that returns the first match for a duplicated key and throws when none matches.
  const JsonValue& at(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return items[i];
    }
    throw std::runtime_error("missing JSON key " + std::string(key));
  }
};

class JsonReader {
 public:
  // Keeps only a view, so the text must outlive the reader, as `text` does in expected_stream.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The whole input must be one value; anything but whitespace after it throws.
  JsonValue document() {
    JsonValue value = read();
    skip_space();
    if (at_ != text_.size()) fail("trailing text");
    return value;
  }

 private:
  // Objects and arrays loop until their closing bracket, so empty ones are accepted; a comma is
  // required between members, and a trailing comma fails because a key or value is then expected.
  JsonValue read() {
    skip_space();
    JsonValue value;
    if (take('{')) {
      while (!take('}')) {
        if (!value.keys.empty()) expect(',');
        skip_space();
        value.keys.push_back(read_string());
        expect(':');
        value.items.push_back(read());
      }
    } else if (take('[')) {
      while (!take(']')) {
        if (!value.items.empty()) expect(',');
        value.items.push_back(read());
      }
    } else if (at_ < text_.size() && text_[at_] == '"') {
      value.text = read_string();
    } else {
      // A scalar is everything up to a delimiter or whitespace, stored unchecked, so `true`, `12`
      // and any bare word are read alike.
      const std::size_t start = at_;
      while (at_ < text_.size() && std::string_view(",]} \n\r\t").find(text_[at_]) == std::string_view::npos) ++at_;
      if (at_ == start) fail("value expected");
      value.text = std::string(text_.substr(start, at_ - start));
    }
    return value;
  }

  std::string read_string() {
    expect('"');
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size()) break;
        const char escaped = text_[at_++];
        const std::string_view from = "\"\\/bfnrt";
        const std::string_view to = "\"\\/\b\f\n\r\t";
        const std::size_t which = from.find(escaped);
        if (which == std::string_view::npos) fail("unsupported escape");
        c = to[which];
      }
      out += c;
    }
    // Throws on an unterminated string, since the loop ends at the end of input.
    expect('"');
    return out;
  }

  void skip_space() {
    while (at_ < text_.size() && std::string_view(" \n\r\t").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  // Skips whitespace first, so callers need not.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected ") + c);
  }
  // The message gives the offset reached, for locating bad input.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Read in binary mode so the bytes reach the parser unchanged.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::vector<StreamedMessage> expected_stream(const std::filesystem::path& json_file) {
  const std::string text = read_file(json_file);
  const JsonValue document = JsonReader(text).document();
  // Keyed by the id's text, so "1" and "01" are different channels.
  std::map<std::string, std::string> topics;  // channel id -> topic
  std::vector<StreamedMessage> messages;
  for (const JsonValue& record : document.at("records").items) {
    std::map<std::string, std::string> fields;
    // Each pair is read as [name, value]; a repeated name keeps its last value, and a pair with
    // fewer than two items throws.
    for (const JsonValue& pair : record.at("fields").items) fields[pair.items.at(0).text] = pair.items.at(1).text;
    const std::string& type = record.at("type").text;
    if (type == "Channel") {
      // A later Channel with the same id replaces the topic for the messages after it.
      topics[fields.at("id")] = fields.at("topic");
    } else if (type == "Message") {
      // A Message whose channel id has no earlier Channel throws, as do times that are not
      // unsigned numbers; records of other types are skipped.
      messages.push_back({topics.at(fields.at("channel_id")), std::stoull(fields.at("log_time")),
                          std::stoull(fields.at("publish_time"))});
    }
  }
  return messages;
}

}  // namespace sorrelvex::mcap::testing
