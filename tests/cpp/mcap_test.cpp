/*
 * Tests `MessageStream`, which reads MCAP bytes and yields their messages one at a time.
 * `read_all` opens a stream and calls `next` until it signals the end or an error, collecting the
 * messages and any error. The messages of valid files are compared with the expected lists: JSON
 * files beside the shared conformance files and beside fixtures written by another writer, plus
 * hand-made recordings. Faulty files, whether damaged copies of valid ones or built by hand, must
 * fail with an exact message. The message names the fault and its byte offset, and counts inside a
 * decompressed chunk as well where the fault lies there. Further tests cover repeated end and
 * error results, and a death test that starves the decoder of memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "mcap/message_stream.hpp"
#include "mcap_expected_stream.hpp"
#include "mcap_record_builder.hpp"

namespace sorrelvex::mcap {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::StreamedMessage;
namespace t = testing;

// One mebibyte, 1,048,576 bytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Everything a stream yields: its messages (topics copied only once the stream has
// ended, so views that dangled would show) and the error that ended it, if any.
struct Streamed {
  std::vector<StreamedMessage> messages;
  std::optional<Error> error;
};

// Opening can fail before any message. Then only the error is set and the message list stays
// empty.
Streamed read_all(std::span<const unsigned char> file) {
  Streamed out;
  auto stream = MessageStream::open(file);
  if (!stream) {
    out.error = stream.error();
    return out;
  }
  std::vector<Message> messages;
  for (;;) {
    // Each call yields an error, an empty value at the end of the stream, or a message.
    auto item = stream->next();
    if (!item) {
      out.error = item.error();
      break;
    }
    if (!*item) break;
    // The `Message` itself is kept, and its topic converted to a string only after the loop, so
    // the topic must stay valid for the stream's lifetime.
    messages.push_back(**item);
  }
  for (const Message& m : messages) out.messages.push_back({std::string(m.topic), m.log_time, m.publish_time});
  return out;
}

// Reads the whole file through the shared helper and returns its bytes.
Bytes load(const fs::path& path) {
  const std::string content = testing::read_file(path);
  return Bytes(content.begin(), content.end());
}

// Every NAME.mcap under `folder` yields exactly the messages NAME.json lists; returns the
// number of files checked.
int check_every_file(const fs::path& folder) {
  // Visits files in any order the directory iterator gives, including those in nested folders, and
  // skips every file that is not `.mcap`.
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".mcap") continue;
    const fs::path json = fs::path(entry.path()).replace_extension(".json");
    const Streamed got = read_all(load(entry.path()));
    // gtest builds the streamed text only when the expectation fails, so `got.error` is
    // dereferenced only when it holds an error.
    EXPECT_FALSE(got.error) << entry.path() << ": " << got.error->message();
    EXPECT_EQ(got.messages, testing::expected_stream(json)) << entry.path();
    ++checked;
  }
  return checked;
}

TEST(McapReader, ReadsEveryConformanceFile) {
  const fs::path folder = fs::path(SORRELVEX_SOURCE_DIR) / ".." / "shared" / "mcap-conformance";
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing (the shared folder sits beside the repository)";
  // The count pins the size of the conformance tree, so a file removed from it or left unread
  // fails the test.
  EXPECT_EQ(check_every_file(folder), 416);
}

// Returns an empty path, after recording a failure, when the variable is unset. Callers assert the
// path is not empty before they use it.
fs::path written_fixtures() {
  const char* folder = std::getenv("SORRELVEX_MCAP_FIXTURES");
  if (folder == nullptr) {
    ADD_FAILURE() << "SORRELVEX_MCAP_FIXTURES is not set: run tests/fixtures/make_mcap_fixtures.py DIR "
                     "(needs the mcap, zstandard and lz4 packages) and export the variable with DIR; "
                     "scripts/test.sh does both";
    return {};
  }
  return folder;
}

// The fixtures the external writer is expected to produce, named by codec and layout.
const std::vector<std::string> kWrittenNames = {"zstd", "lz4", "lz4-without-crcs", "uncompressed-chunks",
                                                "unchunked", "zstd-streamed-frames", "lz4-two-frames"};

TEST(McapReader, ReadsFilesOfAnotherWriter) {
  const fs::path folder = written_fixtures();
  ASSERT_FALSE(folder.empty());
  for (const std::string& name : kWrittenNames) {
    ASSERT_TRUE(fs::exists(folder / (name + ".mcap"))) << name;
  }
  // Each listed fixture must exist, and the folder must hold no other `.mcap` file, since the
  // count must equal the list.
  EXPECT_EQ(check_every_file(folder), static_cast<int>(kWrittenNames.size()));
}

// ---- damaged copies of valid files ---------------------------------------------------

struct TopRecord {
  // The byte position of the record's opcode within the file.
  std::uint8_t opcode;
  std::size_t offset;
  // The record body, after the 1-byte opcode and the 8-byte length.
  std::span<const unsigned char> content;
};

// The top-level records of a well-formed file.
std::vector<TopRecord> top_records(const Bytes& file) {
  // Walking starts at 8, just past the opening magic. The loop stops once no more than 8 bytes
  // remain, leaving out the closing magic. Lengths are read as little-endian, and no bound is
  // checked, so a malformed file would index past its end.
  std::vector<TopRecord> out;
  for (std::size_t at = 8; at + 8 < file.size();) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | file[at + 1 + static_cast<std::size_t>(i)];
    out.push_back({file[at], at, std::span(file).subspan(at + 9, static_cast<std::size_t>(length))});
    at += 9 + static_cast<std::size_t>(length);
  }
  return out;
}

std::vector<TopRecord> top_records(const Bytes& file, std::uint8_t opcode) {
  std::vector<TopRecord> out;
  for (const TopRecord& r : top_records(file)) {
    if (r.opcode == opcode) out.push_back(r);
  }
  return out;
}

// Returns a copy of `file` with the 8 bytes at `at` overwritten by `value`, lowest byte first, as
// in an MCAP length field.
Bytes with_u64(Bytes file, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) file[at + i] = static_cast<unsigned char>(value >> (8 * i));
  return file;
}

// The first `count` messages. `count` must not exceed the list's size.
std::vector<StreamedMessage> first(const std::vector<StreamedMessage>& messages, std::size_t count) {
  return {messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(McapReader, DamagedCompressedChunkFailsBeforeAnyOfItsMessages) {
  const fs::path folder = written_fixtures();
  ASSERT_FALSE(folder.empty());
  for (const std::string name : {"zstd", "lz4", "zstd-streamed-frames", "lz4-two-frames"}) {
    SCOPED_TRACE(name);
    const Bytes file = load(folder / (name + ".mcap"));
    const auto expected = testing::expected_stream(folder / (name + ".json"));
    // "zstd-streamed-frames" gives "zstd" and "lz4-two-frames" gives "lz4", which are the prefixes
    // of their codecs' error reasons.
    const std::string codec = name.substr(0, name.find('-'));
    // The second chunk is damaged; the MessageIndex records between the first two chunks
    // count the messages of the first (16 bytes per entry after channel id and length).
    std::size_t first_chunk_messages = 0;
    int chunks_seen = 0;
    for (const TopRecord& r : top_records(file)) {
      // Counting stops at the second chunk, so only index records between the first and second
      // chunks are summed.
      if (r.opcode == t::kChunk && ++chunks_seen == 2) break;
      if (r.opcode == 7 && chunks_seen == 1) first_chunk_messages += (r.content.size() - 6) / 16;
    }
    const TopRecord chunk = top_records(file, t::kChunk).at(1);
    // The compressed data starts after the 9-byte record header, 28 bytes of three u64 fields and
    // a u32 CRC, the 4-byte length of the compression name, the name itself and the 8-byte data
    // length. For zstd that is the chunk offset plus 53.
    const std::size_t data_at = chunk.offset + 9 + 28 + 4 + codec.size() + 8;
    // The rest of the record body after `data_at`, up to the end of the record.
    const std::size_t data_size = chunk.offset + 9 + chunk.content.size() - data_at;
    ASSERT_GT(first_chunk_messages, 0u);
    // Damages the first, the middle and the last byte of the compressed data, each in its own copy
    // of the file.
    for (const std::size_t at : {data_at, data_at + data_size / 2, data_at + data_size - 1}) {
      Bytes damaged = file;
      damaged[at] ^= 0x5A;
      const Streamed got = read_all(damaged);
      ASSERT_TRUE(got.error) << "byte " << at;
      // The error points at the outer chunk record itself, and has no position inside the
      // decompressed chunk.
      EXPECT_EQ(got.error->offset, chunk.offset);
      EXPECT_FALSE(got.error->chunk_offset);
      // Depending on the byte hit, the data may still decompress and fail the CRC check, or fail
      // to decode at all.
      EXPECT_TRUE(got.error->reason == "chunk CRC mismatch" || got.error->reason.starts_with(codec + " data "))
          << got.error->reason;
      // Every message of the first chunk still comes out, and none of the damaged chunk does.
      EXPECT_EQ(got.messages, first(expected, first_chunk_messages));
    }
    Bytes bad_frame = file;
    // Flipping the first byte spoils the frame's magic number, so each codec reports that it does
    // not recognise the frame.
    bad_frame[data_at] ^= 0x5A;
    EXPECT_EQ(read_all(bad_frame).error->message(),
              (codec == "zstd" ? "zstd data does not decompress: Unknown frame descriptor"
                               : "lz4 data does not decompress: ERROR_frameType_unknown") +
                  std::string(" at byte ") + std::to_string(chunk.offset));
  }
}

TEST(McapReader, DamagedConformanceFilesNameTheFault) {
  const fs::path folder = fs::path(SORRELVEX_SOURCE_DIR) / ".." / "shared" / "mcap-conformance" / "TenMessages";
  const Bytes chunked = load(folder / "TenMessages-ch.mcap");
  const Bytes plain = load(folder / "TenMessages.mcap");
  const auto expected = testing::expected_stream(folder / "TenMessages.json");
  // Offsets of the first chunk in the chunked copy and of the fourth message in the plain copy.
  const std::size_t chunk_at = top_records(chunked, t::kChunk).at(0).offset;
  const std::size_t fourth_message_at = top_records(plain, t::kMessage).at(3).offset;
  const auto at = [](std::size_t offset) { return " at byte " + std::to_string(offset); };
  // The bytes between the end of a record's 9-byte header and the closing magic: the file size
  // minus 8, minus the record offset, minus 9.
  const auto left = [](const Bytes& file, std::size_t record) {
    return std::to_string(file.size() - 8 - record - 9) + " bytes left";
  };
  Bytes crc_damaged = chunked;
  // The byte 24 past the chunk's body start is the lowest byte of its CRC field, after the three
  // u64 fields.
  crc_damaged[chunk_at + 9 + 24] ^= 0x01;
  Bytes magic_damaged = chunked;
  // Changes the second byte of the opening magic.
  magic_damaged[1] = 'N';
  Bytes closing_damaged = chunked;
  // Changes the last byte of the closing magic.
  closing_damaged.back() = 0;

  const struct {
    Bytes file;
    std::string error;
    std::size_t messages_before;
  } cases[] = {
      {crc_damaged, "chunk CRC mismatch" + at(chunk_at), 0},
      {with_u64(chunked, chunk_at + 1, t::kMaxLength),
       "record length 18446744073709551615 exceeds the " + left(chunked, chunk_at) + at(chunk_at), 0},
      {with_u64(plain, fourth_message_at + 1, t::kMaxLength),
       "record length 18446744073709551615 exceeds the " + left(plain, fourth_message_at) + at(fourth_message_at), 3},
      {Bytes(chunked.begin(), chunked.begin() + 100), "missing closing magic" + at(92), 0},
      {magic_damaged, "bad magic" + at(0), 0},
      {closing_damaged, "missing closing magic" + at(chunked.size() - 8), 0},
  };
  for (const auto& c : cases) {
    const Streamed got = read_all(c.file);
    ASSERT_TRUE(got.error) << c.error;
    EXPECT_EQ(got.error->message(), c.error);
    EXPECT_EQ(got.messages, first(expected, c.messages_before)) << c.error;
  }
}

// After the end, `next` keeps reporting the end. After an error, it keeps returning an equal
// error.
TEST(McapReader, EndAndErrorRepeat) {
  const Bytes file = testing::recording({testing::channel(1, "/a"), testing::message(1, 5, 6)});
  auto stream = MessageStream::open(file);
  ASSERT_TRUE(stream);
  auto first = stream->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->topic, "/a");
  for (int i = 0; i < 2; ++i) {
    auto end = stream->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }

  // A message on a channel that was never declared makes the first `next` fail, although `open`
  // succeeds.
  const Bytes bad = testing::recording({testing::message(3, 5, 6)});
  auto failing = MessageStream::open(bad);
  ASSERT_TRUE(failing);
  const auto error = failing->next();
  ASSERT_FALSE(error);
  const auto again = failing->next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), error.error());
}

// Keeps the blocks that fill the address space reachable, so none is optimised away.
void* volatile g_filler = nullptr;

// Reads `file` with no address space left but a 2 MiB reserve for the reader's own
// small allocations, so that the decoder's first large allocation fails; exits 0 when
// that surfaces as std::bad_alloc, 1 when the stream reports it as a fault of the file.
[[noreturn]] void read_short_of_memory(const Bytes& file) {
  // The 2 MiB block is taken now, before the limit is set, and is given back just before reading.
  void* volatile reserve = std::malloc(2 * kMiB);  // volatile: kept, not optimised away
  // `VmSize` is given in kB, so it is multiplied by 1024 to get the current size of the address
  // space in bytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t in_use = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) in_use = std::stoull(line.substr(7)) * 1024;
  }
  // Sets both the soft and the hard limit to the current size, so the process cannot grow its
  // address space any further.
  const rlimit limit{in_use, in_use};
  setrlimit(RLIMIT_AS, &limit);
  // Fill what is left, the free parts of the heap included, with blocks chained
  // through their first word.
  void* held = nullptr;
  // Allocates blocks from 64 MiB down to one pointer in size, halving each time and repeating each
  // size until it fails. Each block stores the previous one in its first word, so all of them stay
  // reachable.
  for (std::size_t size = 64 * kMiB; size >= sizeof(void*); size /= 2) {
    while (void* block = std::malloc(size)) {
      *static_cast<void**>(block) = held;
      held = block;
    }
  }
  g_filler = held;
  // Frees the reserve, which leaves about 2 MiB for the reader's own small allocations.
  std::free(reserve);
  try {
    static_cast<void>(read_all(file));
  } catch (const std::bad_alloc&) {
    // `_Exit` ends the child process at once, skipping destructors and exit handlers, which would
    // need memory.
    std::_Exit(0);
  }
  // Reached when reading finishes without `std::bad_alloc`, including when the stream reports the
  // failure as an ordinary error.
  std::_Exit(1);
}

TEST(McapReaderDeathTest, DecoderShortOfMemoryThrowsBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip keeps address-sanitized builds from running a test they cannot pass.
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit leaves";
#endif
  // A valid chunk whose decoder needs a 64 MiB zstd window, or two 4 MiB lz4 block buffers.
  const Bytes records = t::concat({t::channel(1, "/a"), t::message(1, 1, 2, std::string(64 * kMiB, '\0'))});
  // A zstd window log of 26 makes a 2^26-byte (64 MiB) window. `LZ4F_max4MB` sets 4 MiB blocks.
  // The 64 MiB message makes either decoder allocate a large buffer.
  for (const Bytes& chunk : {t::chunk("zstd", t::zstd_compressed(records, 26), records.size(), t::crc_of(records)),
                             t::chunk("lz4", t::lz4_compressed(records, LZ4F_max4MB), records.size(), t::crc_of(records))}) {
    const Bytes file = t::recording({chunk});
    // Runs the starved read in a child process and expects it to exit with code 0, which means the
    // decoder's allocation threw `std::bad_alloc`.
    EXPECT_EXIT(read_short_of_memory(file), ::testing::ExitedWithCode(0), "");
    // With memory available, the same file yields its single message.
    EXPECT_EQ(read_all(file).messages, (std::vector<StreamedMessage>{{"/a", 1, 2}}));
  }
}

// ---- hand-made recordings ----------------------------------------------------------

// Offset of the first record after the Header in t::recording().
const std::size_t kFirst = t::kMagic.size() + t::header().size();

// Chunk records larger than the window through which a compressed chunk is read (a few
// MiB): messages whose records straddle its edges, a declaration midway, and a payload,
// a channel's metadata, a schema's name, a topic and an unknown record each larger
// than the window.
struct LargeChunk {
  Bytes records;
  std::vector<StreamedMessage> messages;
};

// Built once on first use and shared by the valid and the failing cases.
const LargeChunk& large_chunk() {
  static const LargeChunk chunk = [] {
    LargeChunk out;
    t::append(out.records, t::channel(1, "/a"));
    // 40,000 small messages with payloads of 0 to 240 bytes, so record boundaries land at varying
    // points against the reading window.
    for (std::uint64_t i = 0; i < 40'000; ++i) {
      t::append(out.records, t::message(1, i, i + 1, std::string(i % 241, 'x')));
      out.messages.push_back({"/a", i, i + 1});
    }
    // Channel 2's metadata length field covers 5 MiB of bytes, making one declaration larger than
    // the window.
    const std::string metadata(5 * kMiB, 'm');
    t::append(out.records, t::record(t::kChannel, t::Fields().u16(2).u16(0).str("/b").str("json")
                                                      .u32(static_cast<std::uint32_t>(metadata.size())).raw(metadata)));
    t::append(out.records, t::message(2, 7, 8, std::string(5 * kMiB, 'p')));
    // Opcode 0x80 is not a known record type, so its 5 MiB body must be skipped without yielding
    // anything.
    t::append(out.records, t::record(0x80, Bytes(5 * kMiB, 'u')));
    t::append(out.records, t::message(1, 9, 9));
    // Schema 1 has a 5 MiB name. Channel 4, declared next, refers to it.
    t::append(out.records, t::record(t::kSchema, t::Fields().u16(1).str(std::string(5 * kMiB, 'n')).str("e").str("{}")));
    const std::string topic = "/" + std::string(5 * kMiB, 't');
    t::append(out.records, t::channel(4, topic, 1));
    t::append(out.records, t::message(4, 10, 11));
    // Declarations and the unknown record yield nothing, so the expected list holds messages only,
    // in record order.
    out.messages.push_back({"/b", 7, 8});
    out.messages.push_back({"/a", 9, 9});
    out.messages.push_back({topic, 10, 11});
    return out;
  }();
  return chunk;
}

struct ValidCase {
  std::string name;
  Bytes file;
  std::vector<StreamedMessage> messages;
};

std::vector<ValidCase> valid_cases() {
  const Bytes records = t::concat({t::channel(1, "/a"), t::message(1, 10, 11)});
  // Three bytes after a schema's known fields, and two after a channel's, which the reader must
  // pass over.
  const Bytes padded_schema = t::record(t::kSchema, t::Fields().u16(1).str("S").str("e").str("{}").raw("\x01\xff\xff"));
  const Bytes padded_channel = t::record(t::kChannel, t::Fields().u16(2).u16(1).str("/b").str("json").u32(0).raw("\x01\xff"));
  // Opcodes 0x40 and 0xFF are unknown record types, one with an 8-byte body and one with an empty
  // body.
  const Bytes unknown_a = t::record(0x40, t::Fields().u64(7));
  const Bytes unknown_b = t::record(0xFF, {});
  const Bytes data = t::concat({t::kMagic, t::header(), records});
  // A DataEnd whose CRC covers the data section. A later DataEnd's CRC must then cover this first
  // DataEnd as well.
  const Bytes data_and_end = t::concat({data, t::record(t::kDataEnd, t::Fields().u32(t::crc_of(data)))});
  // Cases include empty compressed chunks that declare 0 bytes, all three codecs in one file,
  // unknown and padded records, the large chunk under each codec, a chain of DataEnd records, and
  // repeated identical declarations inside and outside a chunk.
  return {
      {"EmptyCompressedChunks",
       t::recording({t::channel(1, "/a"), t::chunk("zstd", {}, 0, 0), t::chunk("lz4", {}, 0, 0), t::message(1, 1, 2)}),
       {{"/a", 1, 2}}},
      {"EveryCodecInOneFile",
       t::recording({t::chunk_of("zstd", records), t::chunk_of("lz4", t::message(1, 20, 21)),
                     t::chunk_of("", t::message(1, 30, 0))}),
       {{"/a", 10, 11}, {"/a", 20, 21}, {"/a", 30, 0}}},
      {"FieldsPastTheKnownOnesAreSkipped",
       t::concat({t::kMagic, t::header(),
                  t::chunk("", t::concat({padded_schema, padded_channel, t::message(2, 3, 4)}), 0, 0,
                           t::Fields().u32(99)),
                  t::record(t::kDataEnd, t::Fields().u32(0).u32(5)),
                  t::record(t::kFooter, t::Fields().u64(0).u64(0).u32(0).u8(1)), t::kMagic}),
       {{"/b", 3, 4}}},
      {"UnknownOpcodesAreSkipped",
       t::recording({unknown_a, t::chunk_of("zstd", t::concat({unknown_b, t::channel(1, "/a"), unknown_a})),
                     unknown_b, t::message(1, 7, 7)}),
       {{"/a", 7, 7}}},
      {"LargeZstdChunk", t::recording({t::chunk_of("zstd", large_chunk().records)}), large_chunk().messages},
      {"LargeLz4Chunk", t::recording({t::chunk_of("lz4", large_chunk().records)}), large_chunk().messages},
      {"EveryDataEndChecksTheBytesBeforeIt",
       t::concat({data, t::record(t::kDataEnd, t::Fields().u32(t::crc_of(data))),
                  t::record(t::kDataEnd, t::Fields().u32(t::crc_of(data_and_end))), t::schema(1), t::channel(1, "/a"),
                  t::footer(), t::kMagic}),
       {{"/a", 10, 11}}},
      {"RepeatedIdenticalDeclarations",
       t::recording({t::schema(1), t::channel(1, "/a", 1), t::chunk_of("lz4", t::concat({t::schema(1), t::channel(1, "/a", 1),
                                                                                        t::message(1, 1, 1)})),
                     t::schema(0, "ignored"), t::channel(1, "/a", 1)}),
       {{"/a", 1, 1}}},
  };
}

class McapValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(McapValid, YieldsTheMessages) {
  const Streamed got = read_all(GetParam().file);
  EXPECT_FALSE(got.error) << got.error->message();
  EXPECT_EQ(got.messages, GetParam().messages);
}

// Each instance is named after its case, so the names must be valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(HandMade, McapValid, ::testing::ValuesIn(valid_cases()),
                         [](const auto& test) { return test.param.name; });

struct ErrorCase {
  std::string name;
  Bytes file;
  std::string error;
};

// Replaces `file`'s bytes at `at` with `bytes`.
Bytes patched(Bytes file, std::size_t at, const Bytes& bytes) {
  // `at + bytes.size()` must not exceed the file's size.
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

std::vector<ErrorCase> error_cases() {
  const Bytes ch = t::channel(1, "/a");
  const Bytes msg = t::message(1, 1, 2);
  const Bytes records = t::concat({ch, msg});
  const Bytes zstd = t::zstd_compressed(records);
  const Bytes lz4 = t::lz4_compressed(records);
  const std::uint32_t crc = t::crc_of(records);
  const std::string size = std::to_string(records.size());
  // The first record after the Header starts at `kFirst`, which is where single-record faults are
  // reported.
  const std::string chunk_at = " at byte " + std::to_string(kFirst);
  // The offset of the record that follows the first Channel.
  const std::string after_ch = " at byte " + std::to_string(kFirst + ch.size());
  const Bytes good = t::recording({ch, msg});
  const Bytes nested = t::chunk_of("", records);
  // The data section: magic, Header, Channel; its CRC is stored in the DataEnd after it.
  const Bytes data = t::concat({t::kMagic, t::header(), ch});
  const Bytes data_end = t::record(t::kDataEnd, t::Fields().u32(t::crc_of(data)));
  // The offset of the first record after the DataEnd that follows the data section.
  const std::string after_data_end = " at byte " + std::to_string(data.size() + data_end.size());
  const Bytes& large = large_chunk().records;
  const std::string large_size = std::to_string(large.size());
  // The large chunk's records end at byte `large.size()` of the decompressed chunk, so a record
  // appended to them is reported there, followed by the chunk's own file offset.
  const std::string after_large = " at byte " + large_size + " of the chunk" + chunk_at;
  // Faults are reported at the start of the failing record. Faults inside a chunk give the offset
  // within its decompressed records, then the chunk's own file offset. In "NoClosingMagic" one
  // byte is dropped, so the last 8 bytes start at size - 9. In "RecordLengthMax", the bytes left
  // after the Attachment header equal the Footer's size.
  return {
      {"BadMagic", patched(good, 0, {0x88}), "bad magic at byte 0"},
      {"NotMcap", Bytes{'h', 'i'}, "bad magic at byte 0"},
      {"NoClosingMagic", Bytes(good.begin(), good.end() - 1),
       "missing closing magic at byte " + std::to_string(good.size() - 9)},
      {"OnlyMagic", t::kMagic, "missing closing magic at byte 8"},
      {"FirstRecordNotHeader", t::concat({t::kMagic, ch, t::footer(), t::kMagic}), "first record is not a Header at byte 8"},
      {"ShortHeader", t::concat({t::kMagic, t::record(t::kHeader, t::Fields().u32(9)), t::footer(), t::kMagic}),
       "Header record shorter than its fields at byte 8"},
      {"SecondHeader", t::recording({t::header()}), "duplicate Header at byte " + std::to_string(kFirst)},
      {"RecordLengthMax", t::recording({t::record(t::kAttachment, {}, t::kMaxLength)}),
       "record length 18446744073709551615 exceeds the " + std::to_string(t::footer().size()) + " bytes left" +
           chunk_at},
      {"MissingFooter", t::concat({t::kMagic, t::header(), ch, t::kMagic}), "missing Footer" + after_ch},
      {"StrayBytesBeforeClosingMagic", t::concat({t::kMagic, t::header(), Bytes{1, 2, 3}, t::kMagic}),
       "truncated record header (3 bytes left)" + chunk_at},
      {"FooterNotLast", t::concat({t::kMagic, t::header(), t::footer(), ch, t::kMagic}),
       "Footer is not the last record" + chunk_at},
      {"ShortFooter", t::concat({t::kMagic, t::header(), t::record(t::kFooter, t::Fields().u64(0)), t::kMagic}),
       "Footer record shorter than its fields" + chunk_at},
      {"InvalidOpcode", t::recording({t::record(0, {})}), "invalid opcode 0x00" + chunk_at},
      {"UndeclaredChannel", t::recording({t::message(9, 1, 1)}), "message on undeclared channel 9" + chunk_at},
      {"ShortMessage", t::recording({ch, t::record(t::kMessage, t::Fields().u16(1).u32(0).u64(0).u32(0).u16(0).u8(0))}),
       "Message record shorter than its fields" + after_ch},
      {"ChannelTopicOverruns", t::recording({t::record(t::kChannel, t::Fields().u16(1).u16(0).u32(50).raw("/a"))}),
       "Channel record shorter than its fields" + chunk_at},
      {"SchemaDataOverruns", t::recording({t::record(t::kSchema, t::Fields().u16(1).str("S").str("e").u32(3))}),
       "Schema record shorter than its fields" + chunk_at},
      {"UndeclaredSchema", t::recording({t::channel(1, "/a", 4)}), "channel 1 refers to undeclared schema 4" + chunk_at},
      {"ChannelRedeclared", t::recording({ch, t::channel(1, "/b")}), "channel 1 redeclared with different fields" + after_ch},
      {"SchemaRedeclared", t::recording({t::schema(1, "A"), t::schema(1, "B")}),
       "schema 1 redeclared with different fields at byte " + std::to_string(kFirst + t::schema(1, "A").size())},
      {"TopicNotUtf8", t::recording({t::channel(1, "/\xc3\x28")}), "channel 1 topic is not valid UTF-8" + chunk_at},
      {"DataSectionCrc", t::recording({ch, t::record(t::kDataEnd, t::Fields().u32(t::crc_of(data) ^ 1))}),
       "data section CRC mismatch" + after_ch},
      {"LaterDataEndCrc",
       t::concat({data, data_end, t::record(t::kDataEnd, t::Fields().u32(t::crc_of(t::concat({data, data_end})) ^ 1)),
                  t::footer(), t::kMagic}),
       "data section CRC mismatch" + after_data_end},
      {"MessageAfterDataEnd", t::concat({data, data_end, msg, t::footer(), t::kMagic}),
       "Message record after DataEnd" + after_data_end},
      {"ChunkAfterDataEnd", t::concat({data, data_end, t::chunk_of("zstd", msg), t::footer(), t::kMagic}),
       "Chunk record after DataEnd" + after_data_end},
      {"ShortDataEnd", t::recording({t::record(t::kDataEnd, t::Fields().u16(1))}),
       "DataEnd record shorter than its fields" + chunk_at},
      {"ChunkCompressedSizeMax",
       t::recording({t::record(t::kChunk, t::Fields().u64(0).u64(0).u64(5).u32(0).str("").u64(t::kMaxLength).raw("abcde"))}),
       "Chunk record shorter than its fields" + chunk_at},
      {"UnsupportedCompression", t::recording({t::chunk("br\x01", records, records.size(), 0)}),
       "unsupported chunk compression \"br\\x01\"" + chunk_at},
      {"ChunkCrc", t::recording({t::chunk("", records, records.size(), crc ^ 0x100)}), "chunk CRC mismatch" + chunk_at},
      {"CompressedChunkCrc", t::recording({t::chunk("zstd", zstd, records.size(), crc + 1)}), "chunk CRC mismatch" + chunk_at},
      {"ZstdGarbage", t::recording({t::chunk("zstd", records, records.size(), 0)}),
       "zstd data does not decompress: Unknown frame descriptor" + chunk_at},
      {"Lz4Garbage", t::recording({t::chunk("lz4", records, records.size(), 0)}),
       "lz4 data does not decompress: ERROR_frameType_unknown" + chunk_at},
      {"ZstdTrailingGarbage", t::recording({t::chunk("zstd", t::concat({zstd, Bytes{1, 2, 3, 4, 5, 6}}), records.size(), 0)}),
       "zstd data does not decompress: Unknown frame descriptor" + chunk_at},
      {"ZstdTruncated", t::recording({t::chunk("zstd", Bytes(zstd.begin(), zstd.end() - 2), records.size(), 0)}),
       "zstd data ends inside a frame" + chunk_at},
      {"Lz4Truncated", t::recording({t::chunk("lz4", Bytes(lz4.begin(), lz4.end() - 2), records.size(), 0)}),
       "lz4 data ends inside a frame" + chunk_at},
      {"ZstdLongerThanDeclared", t::recording({t::chunk("zstd", zstd, records.size() - 1, 0)}),
       "zstd data expands to " + size + " bytes, declared " + std::to_string(records.size() - 1) + chunk_at},
      {"Lz4FarLongerThanDeclared", t::recording({t::chunk("lz4", lz4, records.size() - 9, 0)}),
       "lz4 data expands past the declared " + std::to_string(records.size() - 9) + " bytes" + chunk_at},
      {"Lz4ShorterThanDeclared", t::recording({t::chunk("lz4", lz4, records.size() + 1, 0)}),
       "lz4 data expands to " + size + " bytes, declared " + std::to_string(records.size() + 1) + chunk_at},
      {"DeclaredSizeMax", t::recording({t::chunk("zstd", zstd, t::kMaxLength, 0)}),
       "zstd data expands to " + size + " bytes, declared 18446744073709551615" + chunk_at},
      {"EmptyDataDeclaredNonEmpty", t::recording({t::chunk("lz4", {}, 5, 0)}),
       "lz4 data expands to 0 bytes, declared 5" + chunk_at},
      {"RecordLengthMaxInChunk", t::recording({t::chunk_of("lz4", t::concat({ch, t::record(t::kMessage, {}, t::kMaxLength)}))}),
       "record length 18446744073709551615 exceeds the 0 bytes left at byte " + std::to_string(ch.size()) +
           " of the chunk" + chunk_at},
      {"PartialRecordInChunk", t::recording({t::chunk_of("zstd", t::concat({records, Bytes{5, 1, 0}}))}),
       "truncated record header (3 bytes left) at byte " + size + " of the chunk" + chunk_at},
      {"UndeclaredChannelInChunk", t::recording({t::chunk_of("", t::concat({ch, t::message(2, 0, 0)}))}),
       "message on undeclared channel 2 at byte " + std::to_string(ch.size()) + " of the chunk" + chunk_at},
      {"UndeclaredChannelInLargeChunk", t::recording({t::chunk_of("zstd", t::concat({large, t::message(3, 0, 0)}))}),
       "message on undeclared channel 3" + after_large},
      {"PartialRecordAtLargeChunkEnd", t::recording({t::chunk_of("lz4", t::concat({large, Bytes{5, 1, 0}}))}),
       "truncated record header (3 bytes left)" + after_large},
      {"LargeChunkCrc", t::recording({t::chunk("zstd", t::zstd_compressed(large), large.size(), t::crc_of(large) ^ 1)}),
       "chunk CRC mismatch" + chunk_at},
      {"LargeChunkDeclaredFarLarger", t::recording({t::chunk("zstd", t::zstd_compressed(large), std::uint64_t{1} << 40, 0)}),
       "zstd data expands to " + large_size + " bytes, declared 1099511627776" + chunk_at},
      {"LargeChunkLongerThanDeclared", t::recording({t::chunk("lz4", t::lz4_compressed(large), large.size() - kMiB, 0)}),
       "lz4 data expands past the declared " + std::to_string(large.size() - kMiB) + " bytes" + chunk_at},
      {"NestedChunk", t::recording({t::chunk_of("zstd", nested)}), "Chunk record inside a chunk at byte 0 of the chunk" + chunk_at},
      {"FooterInChunk", t::recording({t::chunk_of("", t::concat({ch, t::footer()}))}),
       "Footer record inside a chunk at byte " + std::to_string(ch.size()) + " of the chunk" + chunk_at},
  };
}

class McapRefused : public ::testing::TestWithParam<ErrorCase> {};

// The whole error message is compared, position included, so each case pins both the fault's
// wording and its offset.
TEST_P(McapRefused, NamesWhatAndWhere) {
  const Streamed got = read_all(GetParam().file);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message(), GetParam().error);
}

// As with the valid cases, the case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(HandMade, McapRefused, ::testing::ValuesIn(error_cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace sorrelvex::mcap
