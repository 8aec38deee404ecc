#pragma once
// Named loggers. Every logger writes through the same process-wide outputs, which
// `setup_logging` installs (a rotating logs/bot.log and standard output); before that, records go
// nowhere. Logger names are the module names: "bot", "desk", "mt5", "settings", "notify", ...
#include <spdlog/spdlog.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace brontix {

// The logger called `name`, created on first use. Thread-safe; the reference stays valid.
spdlog::logger& logger(const std::string& name);

// The shared sink every logger writes to; setup_logging and tests add outputs to it.
std::shared_ptr<spdlog::sinks::sink> log_root_sink();

// Installs the file output logs/bot.log (rotating) and the console output on the root logger,
// with the line format "%(asctime)s %(levelname)-7s %(name)-6s %(message)s" in local time, at
// level INFO. Creates logs/ under the application folder. Throws when the file cannot be opened.
// Calling it again replaces both outputs (tests point root() at a temporary folder first).
void setup_logging();

// Keeps a failure that retries repeat out of the log after its first line. Each key (a ticket,
// a symbol, one call site) has its own run: a line equal to the key's previous line is counted
// instead of written; a different line first closes the run, then is written. Closing a run
// (a different line, end(key), end_all(), or forgetting the least recently used key when more
// than kMaxKeys are held) writes "<line> (ponovljeno još N×)" at the run's level when the line
// came again N > 0 times, and nothing otherwise. The retries themselves are the caller's.
// Thread-safe; nothing is written under its lock.
class RepeatLog {
 public:
  static constexpr std::size_t kMaxKeys = 256;

  explicit RepeatLog(std::string logger_name);
  RepeatLog(const RepeatLog&) = delete;
  RepeatLog& operator=(const RepeatLog&) = delete;

  // Writes `text` at `level` on the logger unless it repeats the key's previous line.
  void write(spdlog::level::level_enum level, const std::string& key, const std::string& text);
  // The failure under `key` is over (the retry succeeded): closes its run.
  void end(const std::string& key);
  // Closes every run.
  void end_all();

 private:
  struct Run {
    spdlog::level::level_enum level;
    std::string text;
    std::uint64_t repeats = 0;
    std::uint64_t used = 0;  // the write counter at the last use: the oldest goes first
  };
  void close(const Run& run);

  std::string logger_;
  std::mutex m_;
  std::map<std::string, Run> runs_;
  std::uint64_t writes_ = 0;
};

// Appends "<UTC time %Y-%m-%d %H:%M:%S> <what>" to logs/crash.log under the application folder,
// creating the folder and the file (for its owner only). Never throws: it runs when all else
// has failed.
void append_crash_record(const std::string& what);

}  // namespace brontix
