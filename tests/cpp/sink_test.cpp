/*
 * Exercises RolloutSink, the JSON-lines file an Engine's drain writes rollouts to, along with its
 * direct append. Drained rollouts are appended after any existing content, one line each. Failed
 * writes are reported on stderr while the drain still returns every rollout. A write cut short by
 * a file size limit is removed, so the next record starts on a clean line. Opening under a missing
 * directory fails with the OS error text, and display paths show malformed UTF-8 replaced.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/engine.hpp"
#include "types/json.hpp"

namespace sorrelvex::capture {
namespace {

namespace fs = std::filesystem;

types::RobotIdentity robot() { return {types::TenantId("acme"), types::RobotId("r1")}; }

// A fresh directory under the system temp directory, removed afterwards.
class SinkTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the edited pattern becomes the directory's name.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sorrelvex-sink-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each line keeps its newline, so a last line without one shows up as a distinct, unterminated
  // entry.
  static std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string all = text.str();
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(all.substr(start));  // an unterminated tail
        break;
      }
      lines.push_back(all.substr(start, end - start + 1));
      start = end + 1;
    }
    return lines;
  }

  static std::string line_of(const types::Rollout& rollout) {
    std::string line;
    types::write_json(line, rollout);
    return line + "\n";
  }

  fs::path dir_;
};

TEST_F(SinkTest, EveryDrainedRolloutBecomesOneDurableLine) {
  const fs::path path = dir_ / "rollouts.jsonl";
  { std::ofstream(path) << "earlier\n"; }
  Engine engine = Engine::make(robot(), 8);
  engine.capture.register_context(types::PolicyVersion("p"), "m", "arm", "pick");
  engine.drain.attach_sink(RolloutSink::open(path).value());
  const types::EpisodeId episode = types::EpisodeId::new_v7();
  std::vector<types::Rollout> drained;
  // Two drain rounds of three steps each must give six lines after the one already in the file, in
  // drain order.
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < 3; ++i) engine.capture.log_step(episode, i, 0, 0);
    for (auto& rollout : engine.drain.drain_available()) drained.push_back(std::move(rollout));
  }
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "earlier\n");
  for (std::size_t i = 0; i < drained.size(); ++i) EXPECT_EQ(lines[i + 1], line_of(drained[i]));
}

TEST_F(SinkTest, FailedAppendsAreReportedAndNothingIsLostFromTheDrain) {
  Engine engine = Engine::make(robot(), 8);
  // /dev/full opens but every write fails with no space left, so each of the three rollouts should
  // log one error line.
  engine.drain.attach_sink(RolloutSink::open("/dev/full").value());
  for (std::uint32_t i = 0; i < 3; ++i) engine.capture.log_step(types::EpisodeId::new_v7(), i, 0, 0);
  testing::internal::CaptureStderr();
  const auto rollouts = engine.drain.drain_available();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rollouts.size(), 3u);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    expected +=
        "sorrelvex-capture: failed to append rollout to sink /dev/full: No space left on device "
        "(os error 28)\n";
  }
  EXPECT_EQ(errors, expected);
}

TEST_F(SinkTest, ATornRecordIsCutBackSoTheNextLineStaysWhole) {
  const fs::path path = dir_ / "rollouts.jsonl";
  RolloutSink sink = RolloutSink::open(path).value();
  const auto make = [](std::uint32_t step) {
    return types::Rollout::make(robot(), types::EpisodeId::new_v7(), step, {}, types::PolicyVersion("p"),
                                "m", "e", "t", {}, {}, {}, 0);
  };
  const types::Rollout first = make(0);
  const types::Rollout torn = make(1);
  const types::Rollout third = make(2);
  ASSERT_TRUE(sink.append(first).has_value());
  // A file size limit that lets only part of the second line through.
  const auto limit = static_cast<rlim_t>(line_of(first).size() + 40);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead of
  // ending the process.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = sink.append(torn);
  // The limit and handler are restored before any assertion, since a failing ASSERT returns early
  // and would leave them in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::file_too_large);
  ASSERT_TRUE(sink.append(third).has_value());
  // The torn bytes must be gone, leaving only the first and third lines in the file.
  EXPECT_EQ(lines_of(path), (std::vector<std::string>{line_of(first), line_of(third)}));
}

TEST_F(SinkTest, OpeningAnUnwritablePathFails) {
  const auto sink = RolloutSink::open(dir_ / "missing" / "rollouts.jsonl");
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(describe_io_error(sink.error()), "No such file or directory (os error 2)");
}

TEST_F(SinkTest, PathIsDisplayedAsUtf8) {
  // Each pair gives a file name and the path text display_path should show for it; valid UTF-8
  // passes through unchanged and each malformed sequence is expected to be replaced.
  const std::pair<std::string, std::string> names[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"two\xe2\x82x", "two\xef\xbf\xbdx"},
      {"cut\xe2\x82", "cut\xef\xbf\xbd"},
      {"sur\xed\xa0\x80", "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [name, shown] : names) {
    const RolloutSink sink = RolloutSink::open(dir_ / name).value();
    EXPECT_EQ(sink.display_path(), (dir_ / shown).string());
  }
}

}  // namespace
}  // namespace sorrelvex::capture
