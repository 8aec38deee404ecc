// The repeated-line rule of the log: a failure that retries repeat is written once per run, with
// its count when the run ends.
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing_log.h"

namespace brontix {
namespace {

using spdlog::level::err;
using spdlog::level::warn;
using testing::LogCapture;
using Lines = std::vector<std::string>;

TEST(RepeatLog, WritesARunOnceAndCountsItWhenTheLineChangesOrEnds) {
  LogCapture log;
  RepeatLog rl("repeat-test");
  for (int i = 0; i < 4; ++i) rl.write(err, "save", "disk full");
  EXPECT_EQ(log.lines(), Lines{"repeat-test|error|disk full"});

  rl.write(err, "save", "read-only");  // another line: the old run closes with its count
  rl.write(err, "save", "read-only");
  rl.end("save");                      // the retry succeeded
  rl.end("save");                      // nothing left to close
  rl.write(err, "save", "read-only");  // a new failure after the end is written again
  rl.end("save");                      // a run without repeats closes silently
  EXPECT_EQ(log.lines(),
            (Lines{"repeat-test|error|disk full", "repeat-test|error|disk full (ponovljeno još 3×)",
                   "repeat-test|error|read-only", "repeat-test|error|read-only (ponovljeno još 1×)",
                   "repeat-test|error|read-only"}));
}

TEST(RepeatLog, KeysKeepSeparateRunsAndALevelChangeIsANewLine) {
  LogCapture log;
  RepeatLog rl("repeat-test");
  for (int pass = 0; pass < 3; ++pass) {
    rl.write(warn, "close 1", "close 1 failed");
    rl.write(warn, "close 2", "close 2 failed");
  }
  rl.write(err, "close 1", "close 1 failed");
  rl.end_all();
  EXPECT_EQ(log.lines(),
            (Lines{"repeat-test|warning|close 1 failed", "repeat-test|warning|close 2 failed",
                   "repeat-test|warning|close 1 failed (ponovljeno još 2×)",
                   "repeat-test|error|close 1 failed",
                   "repeat-test|warning|close 2 failed (ponovljeno još 2×)"}));
}

TEST(RepeatLog, HoldsABoundedNumberOfKeysForgettingTheLeastRecentlyUsed) {
  LogCapture log;
  RepeatLog rl("repeat-test");
  rl.write(warn, "first", "a");
  rl.write(warn, "first", "a");
  for (std::size_t i = 0; i < RepeatLog::kMaxKeys - 1; ++i) {
    rl.write(warn, "k" + std::to_string(i), "b");
  }
  rl.write(warn, "k0", "b");  // k0 is now more recent than "first"
  const std::size_t before = log.lines().size();
  rl.write(warn, "one more", "c");  // "first" is forgotten, with its count
  const Lines lines = log.lines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "repeat-test|warning|a (ponovljeno još 1×)");
  EXPECT_EQ(lines[before + 1], "repeat-test|warning|c");
  rl.write(warn, "first", "a");  // a forgotten key starts a new run
  EXPECT_EQ(log.lines().back(), "repeat-test|warning|a");
}

}  // namespace
}  // namespace brontix
