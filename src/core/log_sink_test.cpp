/*
 * Tests the line layout, the size rotation and the installed log outputs by comparing exact text
 * and file sizes on disk. Layout cases call the formatter directly with a fixed time, while
 * rotation cases push records of known length through a sink in a temporary folder. The
 * setup_logging cases change process-wide outputs, so each one holds a guard that removes them
 * when the test ends.
 */
#include "core/log_sink.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/dist_sink.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/py.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRoot;

// Uses the machine's zone as the formatter does, so expected texts hold in any time zone. No clock
// offset is added here, so they match only while the application clock's offset is zero.
std::string local_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

std::string format_line(std::string_view name, spdlog::level::level_enum level,
                        std::string_view text, std::chrono::system_clock::time_point t) {
  spdlog::details::log_msg msg(t, spdlog::source_loc{}, name, level, text);
  spdlog::memory_buf_t out;
  LogLineFormatter().format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLineFormatter, LaysOutTimeLevelAndNameLikeThePythonFormat) {
  const auto t =
      std::chrono::system_clock::from_time_t(1767225600) + std::chrono::milliseconds(987);
  const std::string stamp = local_stamp(t);
  // Each tail starts right after the stamp. INFO is padded to 7 and then separated, which makes
  // four blanks; CRITICAL has 8 characters and gets only the separator.
  struct Case {
    const char* name;
    spdlog::level::level_enum level;
    const char* tail;
  } cases[] = {
      {"bot", spdlog::level::info, " INFO    bot    poruka\n"},
      {"tabla", spdlog::level::warn, " WARNING tabla  poruka\n"},
      {"izvestaj", spdlog::level::err, " ERROR   izvestaj poruka\n"},  // longer names are not cut
      {"telegram", spdlog::level::critical, " CRITICAL telegram poruka\n"},
      {"čuvar", spdlog::level::debug, " DEBUG   čuvar  poruka\n"},  // pads by characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(c.name, c.level, "poruka", t), stamp + c.tail) << c.name;
  }
  // A lone 0xFF byte is never valid UTF-8, so it must come out as one replacement character.
  EXPECT_EQ(format_line("bot", spdlog::level::info, "a\xff", t),
            stamp + " INFO    bot    a\uFFFD\n");
}

TEST(LogLineFormatter, EveryLineOfAMessageIsAnEntryOfItsOwn) {
  const auto t = std::chrono::system_clock::from_time_t(1767225600);
  const std::string head = local_stamp(t) + " WARNING bot    ";
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  } cases[] = {
      {"lf", "STOP: live račun\nPromeni nalog.",
       head + "STOP: live račun\n" + head + "Promeni nalog.\n"},
      {"crlf and cr", "a\r\nb\rc", head + "a\n" + head + "b\n" + head + "c\n"},
      {"empty line kept", "a\n\nb", head + "a\n" + head + "\n" + head + "b\n"},
      {"trailing breaks dropped", "a\n\r\n", head + "a\n"},
      {"only a break", "\n", head + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line("bot", spdlog::level::warn, c.text, t), c.want) << c.name;
  }
}

// A logger writing through `sink` under the name "bot"; every formatted line is 36 bytes plus the
// message.
void log_line(const std::shared_ptr<RotatingFileSink>& sink, const std::string& message) {
  // The 36 bytes are 19 for the stamp, 7 for the level, 6 for the name, three separating blanks
  // and the final line feed. A level or name longer than its column would break this sum.
  spdlog::logger("bot", sink).info(message);
}

// A message making a line of exactly `bytes` bytes.
std::string message_of_line(std::size_t bytes) { return std::string(bytes - 36, 'x'); }

TEST(RotatingFileSink, RotatesWhenSizePlusLineReachesTheLimit) {
  struct Case {
    std::uint64_t before;
    bool rotates;
  } cases[] = {{4999890, false}, {4999899, false}, {4999900, true}, {4999990, true}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path log = dir / "bot.log";
    dir.write("bot.log", "");
    // Sets the starting size without writing millions of bytes. It must happen before the sink's
    // first record, which measures the file. With a 100-byte line, 4999899 gives 4999999 and
    // stays, while 4999900 gives exactly 5000000 and rotates.
    fs::resize_file(log, c.before);
    log_line(std::make_shared<RotatingFileSink>(log), message_of_line(100));
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir / "bot.log.1"), c.before) << c.before;
      EXPECT_EQ(fs::file_size(log), 100u) << c.before;
    } else {
      EXPECT_FALSE(fs::exists(dir / "bot.log.1")) << c.before;
      EXPECT_EQ(fs::file_size(log), c.before + 100) << c.before;
    }
  }
}

TEST(RotatingFileSink, ShiftsBackupsAndDeletesTheSixth) {
  TempDir dir;
  // Each line is 36 + 7 = 43 bytes, so with a limit of 50 every record after the first rotates.
  // Seven records make six rotations: .1 holds record 6, .5 holds record 2, and record 1 is gone.
  auto sink = std::make_shared<RotatingFileSink>(dir / "bot.log", 50, 5);
  for (int i = 1; i <= 7; ++i) log_line(sink, "zapis " + std::to_string(i));
  auto holds = [&](const std::string& file, int record) {
    const std::string text = dir.read(file);
    // The only line feed must be the last character, which proves that the file holds a single
    // record.
    return text.ends_with(" zapis " + std::to_string(record) + "\n") &&
           text.find('\n') == text.size() - 1;
  };
  EXPECT_TRUE(holds("bot.log", 7));
  for (int k = 1; k <= 5; ++k) EXPECT_TRUE(holds("bot.log." + std::to_string(k), 7 - k)) << k;
  EXPECT_FALSE(fs::exists(dir / "bot.log.6"));
}

TEST(RotatingFileSink, FailedRotationIsReportedOnStandardErrorOnly) {
  TempDir dir;
  // A folder cannot be renamed onto one that is not empty, so the files inside are what makes the
  // shift fail.
  dir.write("bot.log.4/a", "");  // folders in the way: shifting .4 onto .5 fails
  dir.write("bot.log.5/b", "");
  auto sink = std::make_shared<RotatingFileSink>(dir / "bot.log", 150, 5);
  log_line(sink, "prvi");
  ::testing::internal::CaptureStderr();
  // The first line takes 40 bytes, and 40 + 140 passes the limit of 150, so this record triggers
  // the rotation. It fails at the first shift, before bot.log is renamed.
  EXPECT_NO_THROW(log_line(sink, message_of_line(140)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot rotate"), std::string::npos) << err;
  EXPECT_NE(dir.read("bot.log").find(message_of_line(140)), std::string::npos);  // not lost
}

// Detaches the outputs that setup_logging installed, so later tests log nowhere.
struct DetachLogOutputs {
  // Declared after the TempRoot in each test, the guard is destroyed first, so the outputs are
  // detached before the temporary root goes away. It also runs when an ASSERT leaves the test
  // early.
  ~DetachLogOutputs() {
    std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(log_root_sink())->set_sinks({});
  }
};

TEST(SetupLogging, WritesInfoAndAboveToLogsBotLog) {
  TempRoot root;
  DetachLogOutputs detach;
  setup_logging();
  logger("tabla").debug("odbačeno");
  logger("tabla").info("pokrenuto na portu {}", 8787);
  // If the second call added outputs instead of replacing them, the next record would appear twice
  // and the line count below would fail.
  setup_logging();  // again: the same file is appended to
  logger("bot").warn("drugi");
  const std::vector<std::string> lines = py::split(root.read("logs/bot.log"), "\n");
  ASSERT_EQ(lines.size(), 3u);  // two lines and the empty rest
  // The stamp takes the first 19 characters. Its time is not known in advance, so only its form is
  // checked.
  EXPECT_NO_THROW(py::strptime(lines[0].substr(0, 19), "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(lines[0].substr(19), " INFO    tabla  pokrenuto na portu 8787");
  EXPECT_EQ(lines[1].substr(19), " WARNING bot    drugi");
}

// Returns the permission bits alone, without the file type. A failed stat is recorded as a test
// failure and gives 0.
unsigned mode(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 0777;
}

// Log lines can quote what users typed: the log and the crash record are for the owner only,
// and an older file readable by others is tightened when it is opened again.
TEST(SetupLogging, LogAndCrashFilesAreForTheOwnerOnly) {
  TempRoot root;
  DetachLogOutputs detach;
  setup_logging();
  logger("bot").info("x");
  append_crash_record("boom");
  EXPECT_EQ(mode(root / "logs/bot.log"), 0600u);
  EXPECT_EQ(mode(root / "logs/crash.log"), 0600u);
  EXPECT_NE(root.read("logs/crash.log").find(" boom\n"), std::string::npos);

  // Loosens the files to 0644 and 0624. Both must return to 0600 when they are next opened,
  // without being created anew.
  fs::permissions(root / "logs/bot.log", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root / "logs/crash.log", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_write | fs::perms::others_read);
  setup_logging();
  append_crash_record("again");
  EXPECT_EQ(mode(root / "logs/bot.log"), 0600u);
  EXPECT_EQ(mode(root / "logs/crash.log"), 0600u);

  // The first record is 64 bytes and goes into the empty file despite the limit of 10; the second
  // one rotates. This checks both the renamed backup and the file begun after it.
  RotatingFileSink sink(root / "logs/small.log", 10, 2);
  spdlog::details::log_msg msg("bot", spdlog::level::info, "a line longer than ten bytes");
  sink.log(msg);
  sink.log(msg);
  EXPECT_EQ(mode(root / "logs/small.log"), 0600u);
  EXPECT_EQ(mode(root / "logs/small.log.1"), 0600u);
}

TEST(SetupLogging, ThrowsWhenTheLogFolderCannotBeMade) {
  TempRoot root;
  DetachLogOutputs detach;
  // A regular file named "logs" takes the place of the folder, so the folder cannot be created.
  root.write("logs", "a file in the way");
  EXPECT_ANY_THROW(setup_logging());
}

}  // namespace
}  // namespace brontix
