#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/toml_reader.hpp"
#include "util/toml_scan.hpp"

namespace sorrelvex::util::toml {
namespace {

enum class Color : std::uint8_t { Red, Green, Blue };
constexpr std::array<std::string_view, 3> kColors{"red", "green", "blue"};

// A lenient nested record: foreign keys are skipped unread.
struct Part {
  std::string name;
  std::optional<Color> color;
  std::uint64_t count = 7;
};

const Record<Part>& part() {
  static const Record<Part> schema{"Part",
                                   ForeignKeys::Ignore,
                                   {
                                       required("name", &Part::name, text()),
                                       optional("color", &Part::color, enumeration<Color>(kColors)),
                                       optional("count", &Part::count, u64()),
                                   }};
  return schema;
}

// A strict nested record, also read in its positional form.
struct Pair {
  std::string first;
  std::uint64_t second = 0;
  bool third = false;
};

const Record<Pair>& pair() {
  static const Record<Pair> schema{"Pair",
                                   ForeignKeys::Reject,
                                   {
                                       required("first", &Pair::first, text()),
                                       required("second", &Pair::second, u64()),
                                       optional("third", &Pair::third, boolean()),
                                   }};
  return schema;
}

struct Sheet {
  std::uint64_t size = 0;
  double scale = 0;
  bool on = false;
  Named<Part> parts;
  std::vector<Part> list;
  std::optional<Color> color;
  std::optional<Pair> pair;
};

const Record<Sheet>& sheet() {
  static const Record<Sheet> schema{"Sheet",
                                    ForeignKeys::Reject,
                                    {
                                        required("size", &Sheet::size, u64()),
                                        optional("scale", &Sheet::scale, f64()),
                                        optional("on", &Sheet::on, boolean()),
                                        optional("parts", &Sheet::parts, map_of(record(part()))),
                                        optional("list", &Sheet::list, sequence_of(record(part()))),
                                        optional("color", &Sheet::color, enumeration<Color>(kColors)),
                                        optional("pair", &Sheet::pair, record(pair())),
                                    }};
  return schema;
}

TEST(TomlReader, ReadsEveryWayOfWritingTheSameDocument) {
  // Table headers, dotted keys, inline tables, arrays of tables and the positional
  // form give one record; name tables keep document order, not name order.
  const std::vector<std::string> documents = {
      "size = 3\nscale = 2\non = true\ncolor = \"blue\"\n"
      "[parts.zeta]\nname = \"z\"\ncolor = { green = {} }\n"
      "[parts.alpha]\nname = \"a\"\nextra = [1, { x = 2 }]\n"
      "[[list]]\nname = \"l0\"\ncolor = \"green\"\ncount = 0\n[[list]]\nname = \"l1\"\ncolor = \"red\"\n",

      "color.blue = []\nsize = 3\nscale = 2.0\non = true\n"
      "parts.zeta.name = \"z\"\nparts.zeta.color = \"green\"\nparts.alpha = { name = \"a\", extra = 1 }\n"
      "list = [[\"l0\", { green = [] }, 0, \"past the last key\"], { name = \"l1\", color = \"red\" }]\n",
  };
  for (const std::string& document : documents) {
    const auto read = read_document(document, sheet());
    ASSERT_TRUE(read.has_value()) << document << "\n" << read.error().message;
    EXPECT_EQ(read->size, 3u);
    EXPECT_EQ(read->scale, 2.0);
    EXPECT_TRUE(read->on);
    EXPECT_EQ(read->color, Color::Blue);
    ASSERT_EQ(read->parts.size(), 2u);
    EXPECT_EQ(read->parts[0].first, "zeta");
    EXPECT_EQ(read->parts[0].second.color, Color::Green);
    EXPECT_EQ(read->parts[1].first, "alpha");
    EXPECT_EQ(read->parts[1].second.name, "a");
    EXPECT_EQ(read->parts[1].second.color, std::nullopt);
    EXPECT_EQ(read->parts[1].second.count, 7u);
    ASSERT_EQ(read->list.size(), 2u);
    EXPECT_EQ(read->list[0].name, "l0");
    EXPECT_EQ(read->list[0].color, Color::Green);
    EXPECT_EQ(read->list[0].count, 0u);
    EXPECT_EQ(read->list[1].color, Color::Red);
  }
}

TEST(TomlReader, PositionalFormDefaultsTrailingOptionalKeys) {
  const auto read = read_document("size = 1\npair = [\"a\", 2]", sheet());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_TRUE(read->pair.has_value());
  EXPECT_EQ(read->pair->first, "a");
  EXPECT_EQ(read->pair->second, 2u);
  EXPECT_FALSE(read->pair->third);
}

struct Failure {
  std::string document;
  std::string path;
  std::string description;  // the message's last line
};

class SheetFailure : public testing::TestWithParam<Failure> {};

TEST_P(SheetFailure, NamesPathAndDescription) {
  const Failure& c = GetParam();
  const auto read = read_document(c.document, sheet());
  ASSERT_FALSE(read.has_value()) << c.document;
  EXPECT_EQ(read.error().path, c.path) << read.error().message;
  const std::string& message = read.error().message;
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), c.description) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SheetFailure,
    testing::Values(
        // Required keys: checked after the table's last key; a missing key adds nothing to the path.
        Failure{"", ".", "missing field `size`"},
        Failure{"size = 1\n[parts.p]\ncolor = \"red\"", "parts.p", "missing field `name`"},
        Failure{"size = 1\nlist = [{}]", "list[0]", "missing field `name`"},
        // Foreign keys: rejected by a strict record (path adds the key), skipped by a lenient one.
        Failure{"Size = 1", "Size",
                "unknown field `Size`, expected one of `size`, `scale`, `on`, `parts`, `list`, `color`, `pair`"},
        Failure{"size = 1\n[parts.\"a.b c\"]\nNAME = 1", "parts.a.b c", "missing field `name`"},
        // The first failure in document order wins, whatever the names' order.
        Failure{"size = -1\nalpha = 1", "size", "invalid value: integer `-1`, expected u64"},
        Failure{"zeta = 1\nsize = -1", "zeta",
                "unknown field `zeta`, expected one of `size`, `scale`, `on`, `parts`, `list`, `color`, `pair`"},
        // Value types, each found value named its own way.
        Failure{"size = 1.5", "size", "invalid type: floating point `1.5`, expected u64"},
        Failure{"size = 2e0", "size", "invalid type: floating point `2.0`, expected u64"},
        Failure{"size = \"3\"", "size", "invalid type: string \"3\", expected u64"},
        Failure{"size = 1979-05-27T07:32:00Z", "size", "invalid type: datetime `1979-05-27T07:32:00Z`, expected u64"},
        Failure{"size = 1\nscale = \"q\\\"\\n\"", "scale", "invalid type: string \"q\\\"\\n\", expected f64"},
        // Control characters, C1 ones included, are escaped; other characters stay.
        Failure{"size = 1\nscale = \"\\u0001\\u0085\u00e9\"", "scale",
                "invalid type: string \"\\u{1}\\u{85}\u00e9\", expected f64"},
        Failure{"size = 1\nscale = true", "scale", "invalid type: boolean `true`, expected f64"},
        Failure{"size = 1\non = 1", "on", "invalid type: integer `1`, expected a boolean"},
        Failure{"size = 1\nparts.p.name = [1]", "parts.p.name", "invalid type: sequence, expected a string"},
        Failure{"size = 1\nparts = 1", "parts", "invalid type: integer `1`, expected a map"},
        Failure{"size = 1\nparts.p = \"x\"", "parts.p", "invalid type: string \"x\", expected struct Part"},
        Failure{"size = 1\nlist = { name = \"x\" }", "list", "invalid type: map, expected a sequence"},
        Failure{"size = 1\nlist = [[]]", "list[0]", "invalid length 0, expected struct Part with 3 elements"},
        Failure{"size = 1\nlist = [{ name = \"a\" }, [1]]", "list[1][0]",
                "invalid type: integer `1`, expected a string"},
        // Enumerations: exact strings, or the table form.
        Failure{"size = 1\ncolor = \"Red\"", "color", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        Failure{"size = 1\ncolor = 0", "color", "wanted string or table"},
        Failure{"size = 1\ncolor = {}", "color", "wanted exactly 1 element, found 0 elements"},
        Failure{"size = 1\ncolor = { red = {}, blue = {} }", "color", "wanted exactly 1 element, more than 1 element"},
        Failure{"size = 1\ncolor = { pink = {} }", "color",
                "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        Failure{"size = 1\ncolor = { red = [0] }", "color", "invalid type: sequence, expected an empty table or array"},
        // The positional form: an element adds its position; a strict record takes no
        // elements past its keys.
        Failure{"size = 1\npair = [\"a\"]", "pair", "invalid length 1, expected struct Pair with 3 elements"},
        Failure{"size = 1\npair = []", "pair", "invalid length 0, expected struct Pair with 3 elements"},
        Failure{"size = 1\npair = [\"a\", 1, true, 4]", "pair",
                "invalid length 4, expected struct Pair with 3 elements"},
        Failure{"size = 1\npair = [\"a\", -2]", "pair[1]", "invalid value: integer `-2`, expected u64"},
        Failure{"size = 1\npair = { first = \"a\", second = 1, fourth = 1 }", "pair.fourth",
                "unknown field `fourth`, expected one of `first`, `second`, `third`"},
        Failure{"size = 1\npair = 5", "pair", "invalid type: integer `5`, expected struct Pair"},
        // The parser's own failures: syntax and repeated keys, at the root.
        Failure{"size = 1\nsize = 2", ".",
                "Error while parsing key-value pair: cannot redefine existing integer 'size'"},
        Failure{"size = [1,", ".", "Error while parsing array: encountered end-of-file"}));

TEST(TomlReader, PlacesTheFailureInTheText) {
  // Columns count characters; the marks cover the failing span.
  auto read = read_document("size = 1\non = \"é\"", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message,
            "TOML parse error at line 2, column 6\n"
            "  |\n"
            "2 | on = \"é\"\n"
            "  |      ^^^\n"
            "invalid type: string \"é\", expected a boolean");

  // The gutter widens with the line number; a line ending CR LF is shown without CR; a
  // key is marked for an unknown field.
  std::string document = "size = 1\r\n";
  for (int i = 0; i < 9; ++i) document += "# filler\r\n";
  document += "colour = 1\r\n";
  read = read_document(document, sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message,
            "TOML parse error at line 11, column 1\n"
            "   |\n"
            "11 | colour = 1\n"
            "   | ^^^^^^\n"
            "unknown field `colour`, expected one of `size`, `scale`, `on`, `parts`, `list`, `color`, `pair`");

  // A span over several lines is marked to the end of its first line; a missing key
  // marks its table's header.
  read = read_document("size = 1\n[parts.p]\ncount = 1\n", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message,
            "TOML parse error at line 2, column 1\n  |\n2 | [parts.p]\n  | ^^^^^^^^^\nmissing field `name`");
  read = read_document("size = 1\nlist = [\n  1,\n]\n", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message,
            "TOML parse error at line 3, column 3\n  |\n3 |   1,\n  |   ^\n"
            "invalid type: integer `1`, expected struct Part");

  // A failure of the root table has no place in the text.
  read = read_document("\n\n", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "missing field `size`");
}

TEST(TomlReader, ParserFailuresArePlacedToo) {
  const auto read = read_document("size = 1\nsize = \"x\" y", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().path, ".");
  EXPECT_TRUE(read.error().message.starts_with("TOML parse error at line 2, column "));
  EXPECT_NE(read.error().message.find("\n2 | size = \"x\" y\n"), std::string::npos) << read.error().message;

  // Bytes that are not UTF-8 are shown as U+FFFD: the message stays text.
  const auto bad = read_document("size = \"a\xFF\xC0\x80\"", sheet());
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("\n1 | size = \"a\uFFFD\uFFFD\uFFFD\"\n"), std::string::npos)
      << bad.error().message;
}

// ---- nesting depth -----------------------------------------------------------------

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Runs `check` in a forked child, on a thread with a 256 KiB stack, so that a stack
// overflow fails the test instead of ending the run. True when the child exits normally
// and `check` held.
bool holds_on_small_stack(const std::function<bool()>& check) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    struct Task {
      const std::function<bool()>* check;
      bool held;
    } task{&check, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
      auto* t = static_cast<Task*>(argument);
      t->held = (*t->check)();
      return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &task) != 0) _exit(2);
    pthread_join(thread, nullptr);
    std::fflush(nullptr);
    _exit(task.held ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr std::string_view kTooDeep = "nesting is too deep: more than 128 levels of tables, arrays and keys";

// A document whose deepest value sits `depth` levels down, and the line and column at
// which one deeper than the limit fails.
struct Shape {
  std::string name;
  std::string (*build)(std::size_t depth);
  std::uint32_t line;
  std::uint32_t column;
};

const std::vector<Shape> kShapes = {
    {"DottedKey", [](std::size_t d) { return repeat("a.", d - 1) + "a = 1\n"; }, 1, 257},
    {"TableHeader", [](std::size_t d) { return "[" + repeat("a.", d - 1) + "a]\n"; }, 1, 258},
    // The element table of an array of tables is a level of its own.
    {"ArrayOfTablesHeader", [](std::size_t d) { return "[[" + repeat("a.", d - 2) + "a]]\n"; }, 1, 1},
    // Headers each one segment longer: through the arrays of tables the earlier ones
    // made, the parsed tree nests twice as deep as the headers are long.
    {"ArrayOfTablesChain",
     [](std::size_t d) {
       std::string text;
       for (std::size_t segments = 1; segments < d; ++segments) text += "[[" + repeat("a.", segments - 1) + "a]]\n";
       return text;
     },
     128, 1},
    {"InlineTables", [](std::size_t d) { return "x = " + repeat("{a = ", d - 1) + "1" + repeat("}", d - 1); }, 1, 641},
    {"Arrays", [](std::size_t d) { return "x = " + repeat("[", d - 1) + "1" + repeat("]", d - 1); }, 1, 132},
    // A date and time written apart: one value, however its time is spelled.
    {"DateTimeWithSpace",
     [](std::size_t d) { return "[" + repeat("a.", d - 2) + "a]\nt = 1979-05-27 07:32:00.999\n"; }, 2, 1},
    // Dotted keys inside an inline table add to its depth.
    {"DottedKeyInInlineTable", [](std::size_t d) { return "x = { " + repeat("a.", d - 2) + "a = 1 }"; }, 1, 261},
    // A header, a dotted key under it, then arrays of inline tables, counted together.
    {"Mixed",
     [](std::size_t d) {
       const std::size_t rest = d - 80;
       return "[" + repeat("a.", 39) + "a]\n" + repeat("b.", 39) + "b = " + repeat("[{c = ", rest / 2) +
              (rest % 2 == 1 ? "[1]" : "1") + repeat("}]", rest / 2) + "\n";
     },
     2, 227},
};

class NestingDepth : public testing::TestWithParam<Shape> {};

TEST_P(NestingDepth, AtTheLimitReadsAsUsual) {
  const std::string text = GetParam().build(kMaxNesting);
  EXPECT_TRUE(holds_on_small_stack([&] {
    const auto read = read_document(text, sheet());
    const bool usual = read.has_value() || !read.error().message.ends_with(kTooDeep);
    if (!usual) std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return usual;
  }));
}

TEST_P(NestingDepth, PastTheLimitFailsPlacedWithoutExhaustingTheStack) {
  const std::string text = GetParam().build(kMaxNesting + 1);
  const std::string header = "TOML parse error at line " + std::to_string(GetParam().line) + ", column " +
                             std::to_string(GetParam().column) + "\n";
  EXPECT_TRUE(holds_on_small_stack([&] {
    const auto read = read_document(text, sheet());
    const bool placed = !read.has_value() && read.error().path == "." &&
                        read.error().message.starts_with(header) && read.error().message.ends_with(kTooDeep);
    if (!placed) std::fprintf(stderr, "%s\n", read ? "read" : read.error().message.c_str());
    return placed;
  }));
}

INSTANTIATE_TEST_SUITE_P(Shapes, NestingDepth, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& shape) { return shape.param.name; });

TEST(NestingDepth, FarPastTheLimitFailsAtTheFirstLevelPastIt) {
  // A hundred thousand levels: nothing on the way recurses per level.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {repeat("a.", 100'000) + "a = 1", "column 257"},
      {"[" + repeat("a.", 100'000) + "a]", "column 258"},
      {"[[" + repeat("a.", 100'000) + "a]]", "column 259"},
      {"x = " + repeat("{a = ", 100'000), "column 641"},
      {"x = " + repeat("[", 100'000), "column 132"},
      {"x = " + repeat("[{a = ", 100'000), "column 385"},
  };
  for (const auto& [text, column] : cases) {
    EXPECT_TRUE(holds_on_small_stack([&] {
      const auto read = read_document(text, sheet());
      return !read.has_value() && read.error().message.starts_with("TOML parse error at line 1, " + column + "\n") &&
             read.error().message.ends_with(kTooDeep);
    })) << text.substr(0, 40);
  }
}

TEST(NestingDepth, StringsAndCommentsDoNotNest) {
  // Brackets, braces and dots inside strings and comments are text, whatever their
  // number; so are the quotes that multi-line strings may hold.
  const std::string brackets = repeat("[{.", 200);
  const std::vector<std::string> texts = {
      "size = 1\nscale = 2 # " + brackets + "\n",
      "size = 1\n\"" + brackets + "\" = 1\n",
      "size = 1\n'" + brackets + "' = 1\n",
      "size = 1\nname = \"\\\"" + brackets + "\"\n",
      "size = 1\nname = \"\"\"\n\"\"" + brackets + "\\\"\"\"\" \"\"\"\"\"\n",
      "size = 1\nname = '''\n" + brackets + "''\n'''''\n",
      "size = 1\nlist = [ # " + brackets + "\n  { name = '" + brackets + "' },\n]\n",
  };
  for (const std::string& text : texts) {
    const auto read = read_document(text, sheet());
    EXPECT_FALSE(!read.has_value() && read.error().message.ends_with(kTooDeep)) << text;
  }
}

// ---- the parser's messages about repeated keys --------------------------------------

struct Repeated {
  std::string document;
  std::string message;
};

class RepeatedKey : public testing::TestWithParam<Repeated> {};

TEST_P(RepeatedKey, NamesTheKeyAsWrittenOnItsLine) {
  const auto read = read_document(GetParam().document, sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().path, ".");
  EXPECT_EQ(read.error().message, GetParam().message);
}

// The message for a failure at `column` of line `line` (whose text is `text`), marked
// to the line's end as where the parser gives no span, described by `what`.
std::string at(std::uint32_t line, std::string_view text, std::uint32_t column, std::string_view what) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  return "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n" + gutter + "|\n" +
         number + " | " + std::string(text) + "\n" + gutter + "|" + std::string(column, ' ') +
         std::string(text.size() - column + 1, '^') + "\nError while parsing " + std::string(what);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RepeatedKey,
    testing::Values(
        // Table headers, bare, quoted, literal, dotted, spaced, escaped, empty.
        Repeated{"[parts.arm]\n[parts.\"arm\"]\n",
                 at(2, "[parts.\"arm\"]", 1, "table header: cannot redefine existing table 'parts.\"arm\"'")},
        Repeated{"[a]\n[\"a\"]", at(2, "[\"a\"]", 1, "table header: cannot redefine existing table '\"a\"'")},
        Repeated{"[a]\n['a']", at(2, "['a']", 1, "table header: cannot redefine existing table ''a''")},
        Repeated{"[a.\"b\".c]\n[a.\"b\".c]",
                 at(2, "[a.\"b\".c]", 1, "table header: cannot redefine existing table 'a.\"b\".c'")},
        Repeated{"[a.\"b c\"]\n[ a . \"b c\" ]",
                 at(2, "[ a . \"b c\" ]", 1, "table header: cannot redefine existing table 'a.\"b c\"'")},
        Repeated{"[\"a\\\"b\"]\n[\"a\\\"b\"]",
                 at(2, "[\"a\\\"b\"]", 1, "table header: cannot redefine existing table '\"a\\\"b\"'")},
        Repeated{"[\"\"]\n['']", at(2, "['']", 1, "table header: cannot redefine existing table ''''")},
        Repeated{"[a.b]\n[a.b]", at(2, "[a.b]", 1, "table header: cannot redefine existing table 'a.b'")},
        // Array-of-tables headers against tables and tables against arrays of tables.
        Repeated{"[a]\n[[\"a\"]]",
                 at(2, "[[\"a\"]]", 1, "table header: cannot redefine existing table '\"a\"' as array-of-tables")},
        Repeated{"[[a]]\n['a']", at(2, "['a']", 1, "table header: cannot redefine existing array ''a'' as table")},
        Repeated{"a.\"b\" = 1\n[a.\"b\"]",
                 at(2, "[a.\"b\"]", 1, "table header: cannot redefine existing integer 'a.\"b\"' as table")},
        // Key-value pairs: bare, quoted, literal, dotted, inside inline tables.
        Repeated{"a = 1\na = 2", at(2, "a = 2", 5, "key-value pair: cannot redefine existing integer 'a'")},
        Repeated{"a = 1\n\"a\" = 2", at(2, "\"a\" = 2", 7, "key-value pair: cannot redefine existing integer '\"a\"'")},
        Repeated{"a = 1\n'a'=2", at(2, "'a'=2", 5, "key-value pair: cannot redefine existing integer ''a''")},
        Repeated{"a.b = 1\na . \"b\" = 2",
                 at(2, "a . \"b\" = 2", 11, "key-value pair: cannot redefine existing integer 'a.\"b\"'")},
        Repeated{"a.b = 1\n\"a\" = 2", at(2, "\"a\" = 2", 7, "key-value pair: cannot redefine existing table '\"a\"'")},
        Repeated{"x = { \"b\" = 1, 'b' = [2] }",
                 at(1, "x = { \"b\" = 1, 'b' = [2] }", 22,
                    "key-value pair: cannot redefine existing integer ''b''")},
        // A header whose leading segments name no table it may extend is placed at the
        // header, whatever follows it.
        Repeated{"a = {b = 1}\n\n\n[a.c]",
                 at(4, "[a.c]", 1, "table header: cannot insert 'a.c' into existing inline table")},
        Repeated{"a = {b = 1}\n\n\n[a.c]\nx = 1",
                 at(4, "[a.c]", 1, "table header: cannot insert 'a.c' into existing inline table")},
        Repeated{"a = {b = 1}\n[a.\"c\"]\n[d]",
                 at(2, "[a.\"c\"]", 1, "table header: cannot insert 'a.\"c\"' into existing inline table")},
        Repeated{"a = 1\n  [ a . x ]  # note\n[c]",
                 at(2, "  [ a . x ]  # note", 3, "table header: cannot redefine existing integer 'a.x' as table")},
        Repeated{"a = [1]\n[[\"a\".b]]\n",
                 at(2, "[[\"a\".b]]", 1, "table header: cannot redefine existing array '\"a\".b' as array-of-tables")},
        // A header that fails on its last segment right after another header.
        Repeated{"a = 1\n[b]\n[a]", at(3, "[a]", 1, "table header: cannot redefine existing integer 'a' as table")},
        // A dotted key over a value names no key.
        Repeated{"a = 1\na.b = 2",
                 at(2, "a.b = 2", 1, "key-value pair: cannot redefine existing integer as dotted key-value pair")}));

TEST(RepeatedKey, LongKeysAreNamedWhole) {
  // The parser's text stops at 511 bytes, possibly inside a character.
  for (std::size_t lead = 0; lead < 4; ++lead) {
    const std::string key = "\"" + std::string(lead, 'a') + repeat("\u00e9", 300) + "\"";
    const auto read = read_document("[" + key + "]\n[" + key + "]\n", sheet());
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().message.ends_with("cannot redefine existing table '" + key + "'")) << lead;
  }
  const std::string key = repeat("k", 600);
  const auto read = read_document(key + " = 1\n" + key + " = 2\n", sheet());
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.ends_with("cannot redefine existing integer '" + key + "'"));
}

TEST(ParserMessages, QuotedTextStaysOnOneLine) {
  // Control characters in the text the parser quotes are escaped as it escapes one
  // character it saw.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"size = tru\n", "Error while parsing boolean: expected 'true', saw 'tru\\n'"},
      {"size = -in\r\n", "Error while parsing floating-point: expected 'inf', saw '-in\\r'"},
      {"size = fa\tx", "Error while parsing boolean: expected 'false', saw 'fa\\t'"},
      {"size\n= 1", "Error while parsing key-value pair: expected '=', saw '\\n'"},
  };
  for (const auto& [document, description] : cases) {
    const auto read = read_document(document, sheet());
    ASSERT_FALSE(read.has_value()) << document;
    const std::string& message = read.error().message;
    EXPECT_EQ(message.substr(message.rfind('\n') + 1), description) << message;
  }
}

}  // namespace
}  // namespace sorrelvex::util::toml
