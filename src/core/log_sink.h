#pragma once
// The two pieces behind setup_logging: the line layout and the size-rotated log file.
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace brontix {

// Formats one record as "<local time> <LEVEL padded to 7> <name padded to 6> <message>\n": the
// time "%Y-%m-%d %H:%M:%S" in the machine's local zone, level names DEBUG, INFO, WARNING, ERROR,
// CRITICAL, names never cut. Invalid UTF-8 in the message is replaced by U+FFFD. A message with
// line breaks (LF, CR LF or CR) becomes one such line for each of its lines, all with the same
// time, level and name, so every line of the log is an entry; breaks at its end are dropped.
class LogLineFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

// Opens `file` for appending, created for its owner only (logs can quote what users typed); an
// existing file loses its group and other access. Null with errno set when it cannot be opened.
std::FILE* open_owner_only(const std::filesystem::path& file);

// Appends records to `file` (UTF-8, owner only) and rotates by size: when the file is not empty and
// its size plus the new line would reach `max_bytes` or more, the file becomes "<file>.1", older
// backups shift up by one ("<file>.1" -> "<file>.2" ...), the backup beyond `backups` is deleted
// and a fresh file is begun. Each record is written whole and flushed. A failure to rotate or write
// is reported on standard error and never thrown to the caller (after a failed rotation the record
// still goes to the current file). Thread-safe (spdlog's sink mutex).
class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `file` for appending; throws std::system_error when it cannot be opened. `backups` >= 1.
  explicit RotatingFileSink(std::filesystem::path file, std::uint64_t max_bytes = 5000000,
                            int backups = 5);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open();
  void close();
  void rotate();
  std::uint64_t size() const;

  std::filesystem::path file_;
  std::uint64_t max_bytes_;
  int backups_;
  std::FILE* out_ = nullptr;
};

}  // namespace brontix
