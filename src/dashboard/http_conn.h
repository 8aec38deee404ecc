#pragma once
// The dashboard's HTTP/1.0 layer on a POSIX socket: one request per connection, read with size
// limits within one deadline, answered once and closed. Internal to the dashboard.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brontix::dashboard {

// Limits on what one request may bring before its body.
inline constexpr std::size_t kMaxLine = 8192;    // request line or one header line, in bytes
inline constexpr std::size_t kMaxHeaders = 100;  // header lines
inline constexpr std::size_t kMaxHead = 65536;   // request line and headers together

using Deadline = std::chrono::steady_clock::time_point;

// One accepted connection on a non-blocking socket. Reads are buffered and fail once
// `read_deadline` has passed, however the bytes trickle in; the answer may take `write_budget`
// from its first write. Writes never raise SIGPIPE. Not thread-safe: one request thread owns it.
class Conn {
 public:
  // `buffered`: bytes already read from `fd` (the head, perhaps the start of the body).
  Conn(int fd, std::string buffered, Deadline read_deadline, std::chrono::milliseconds write_budget)
      : fd_(fd),
        buf_(std::move(buffered)),
        read_deadline_(read_deadline),
        write_budget_(write_budget) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One line without its CRLF or LF. False at the end of the stream, on a read error or time-out,
  // or when the line is longer than `max` bytes (then `too_long` is set).
  bool read_line(std::string& line, std::size_t max, bool& too_long);
  // Exactly `n` bytes; false when the stream ends or fails first.
  bool read_exact(std::size_t n, std::string& out);
  // Writes everything; false when the peer has gone or the write fails or times out.
  bool write_all(std::string_view data);

 private:
  bool fill();
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  Deadline read_deadline_;
  std::chrono::milliseconds write_budget_;
  std::optional<Deadline> write_deadline_;
};

// Watches the bytes of a request head as they arrive and tells when `read_head` can decide on
// them without reading further: the blank line after the request line has come, or a limit is
// already exceeded. Each byte is looked at once.
class HeadScanner {
 public:
  // `buf`: every byte received so far (the previous call's bytes and more).
  bool complete(std::string_view buf);

 private:
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  std::size_t blanks_ = 0;
};

// A parsed request head.
struct Request {
  std::string method;
  std::string target;  // as received: path and query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  // The value of the first header named `name` (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Outcome of reading a request head.
enum class HeadResult { ok, closed, bad_request, line_too_long, headers_too_large, bad_version };
HeadResult read_head(Conn& conn, Request& req);
// The most bytes a head can take before `read_head` refuses it for a limit.
inline constexpr std::size_t kMaxHeadBytes = kMaxHead + kMaxLine + 2 * (kMaxHeaders + 12);

// "HTTP/1.0 <code> <phrase>" status phrases.
const char* status_phrase(int code);
// The current time as an HTTP date ("Thu, 17 Dec 2026 22:13:04 GMT").
std::string http_date();
// The layer's own answer for requests it refuses itself (bad head, unsupported method): plain
// text, "Connection: close".
std::string error_answer(int code, std::string_view text);

// Percent-decoding of a query component: "+" as a blank, "%XX" as a byte, invalid escapes kept as
// written; the result has invalid UTF-8 replaced.
std::string url_unquote_plus(std::string_view s);
// Percent-encoding of every byte outside the URL-unreserved set.
std::string url_quote(std::string_view s);

}  // namespace brontix::dashboard
