/*
 * Turns log records into text lines and appends them to a file that is renamed aside when it
 * reaches a size limit. For each record, sink_it_ formats the complete text first, because its
 * length decides whether to rotate before writing. The stream out_ links the steps: rotation
 * closes it and leaves it null, and the write that follows opens the file again. Once the sink is
 * constructed, failures to rotate, reopen or write end as text on standard error.
 */
#include "core/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/clock.h"
#include "core/py.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view s) {
  dest.append(s.data(), s.data() + s.size());
}

// `s` left-aligned, padded with blanks to at least `width` characters.
void append_padded(spdlog::memory_buf_t& dest, std::string_view s, std::size_t width) {
  append(dest, s);
  // Width is counted in code points, not bytes: "čuvar" is 6 bytes but 5 characters, so at width 6
  // it still gets one blank.
  for (std::size_t n = py::len(s); n < width; ++n) dest.push_back(' ');
}

void report(const std::string& what) {
  std::fprintf(stderr, "--- Logging error ---\n%s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace

std::FILE* open_owner_only(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The mode given to open() counts only when the file is created, so an existing file is
  // tightened here. The mask clears the group and other bits and keeps the rest: 0644 becomes
  // 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 07700);
  std::FILE* out = ::fdopen(fd, "a");
  if (!out) {
    // close() may overwrite errno, which callers read to learn why the result is null.
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return out;
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // The application clock's offset is added to the record's own time, so stamps follow that clock.
  const std::time_t t = std::chrono::system_clock::to_time_t(
      msg.time + std::chrono::duration_cast<spdlog::log_clock::duration>(
                     SystemClock::instance().offset()));
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  spdlog::memory_buf_t head;
  append(head, std::string_view(stamp, n));
  head.push_back(' ');
  append_padded(head, level_name(msg.level), 7);
  head.push_back(' ');
  append_padded(head, std::string_view(msg.logger_name.data(), msg.logger_name.size()), 6);
  head.push_back(' ');
  const std::string_view payload(msg.payload.data(), msg.payload.size());
  std::string fixed;
  std::string_view text = payload;
  // `text` may point into `fixed`, so `fixed` has to live until the loop below is done.
  if (!py::valid_utf8(payload)) {
    fixed = py::fix_utf8(payload);
    text = fixed;
  }
  // Line breaks at the end are dropped; each remaining line (LF, CR LF or CR) is an entry.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::string_view head_text(head.data(), head.size());
  // The body runs at least once, so an empty message still gives one line with its head.
  for (;;) {
    const std::size_t brk = text.find_first_of("\r\n");
    append(dest, head_text);
    append(dest, text.substr(0, brk));
    dest.push_back('\n');
    if (brk == std::string_view::npos) break;
    // CR LF is skipped as one break; taking the two apart would add an empty entry between the
    // lines.
    const std::size_t skip = text.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
    text.remove_prefix(brk + skip);
  }
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>();
}

RotatingFileSink::RotatingFileSink(fs::path file, std::uint64_t max_bytes, int backups)
    : file_(std::move(file)), max_bytes_(max_bytes), backups_(backups < 1 ? 1 : backups) {
  formatter_ = std::make_unique<LogLineFormatter>();
  open();
}

RotatingFileSink::~RotatingFileSink() { close(); }

void RotatingFileSink::open() {
  out_ = open_owner_only(file_);
  if (!out_)
    throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
}

void RotatingFileSink::close() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
}

std::uint64_t RotatingFileSink::size() const {
  struct stat st {};
  if (!out_ || ::fstat(::fileno(out_), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void RotatingFileSink::rotate() {
  close();
  auto backup = [&](int i) { return fs::path(file_.string() + "." + std::to_string(i)); };
  // Goes from the oldest down, so no backup is overwritten before it has moved: with 5 backups, .4
  // replaces .5, then .3 becomes .4, and .1 is free at the end.
  for (int i = backups_ - 1; i >= 1; --i) {
    if (fs::exists(backup(i))) fs::rename(backup(i), backup(i + 1));  // replaces the older one
  }
  fs::rename(file_, backup(1));
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const std::uint64_t current = size();
  // An empty file is never rotated, so a line longer than the limit is still written.
  if (current > 0 && current + line.size() >= max_bytes_) {
    try {
      rotate();
    } catch (const std::exception& e) {
      report(std::string("cannot rotate ") + file_.string() + ": " + e.what());
    }
  }
  try {
    // The stream is null after any rotation attempt. If the shift failed before the log itself was
    // renamed, this reopens the same file and appends to it.
    if (!out_) open();
    // The flush also lets size(), which asks the system for the file's length, count this line
    // next time.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write " + file_.string());
  } catch (const std::exception& e) {
    report(e.what());
  }
}

void RotatingFileSink::flush_() {
  if (out_) std::fflush(out_);
}

}  // namespace brontix
