// The dashboard's HTTP/1.0 connection layer.
#include "dashboard/http_conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "core/clock.h"
#include "core/py.h"

namespace brontix::dashboard {
namespace {

// Carries one HTTP/1.0 request over a socket. HeadScanner watches arriving bytes until a head can
// be decided, read_head() turns the buffered bytes into a Request through Conn::read_line(), and
// read_exact() continues from the same buffer, so body bytes that came with the head are kept.
// Reads share the deadline given to Conn, while writes share a second one that starts at the first
// write. The scanner and the parser count lines and blanks by the same limits, so a change to one
// must be matched in the other.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Conn cannot be copied, so the descriptor it owns is closed once.
Conn::~Conn() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
}

namespace {

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or error.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounding up keeps a remainder under a millisecond from counting as zero and ending the wait
    // early. Each poll is capped at 60 seconds so the value fits an int; the loop then computes
    // the remaining time afresh, also after a signal.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    // An error or hang-up also makes poll return above zero; the recv or send that follows then
    // reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool Conn::fill() {
  char chunk[8192];
  for (;;) {
    // Reading is tried first, and poll is used only when nothing is waiting.
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd_, POLLIN, read_deadline_)) return false;  // the deadline has passed
      continue;
    }
    return false;  // end of stream or error
  }
}

bool Conn::read_line(std::string& line, std::size_t max, bool& too_long) {
  too_long = false;
  std::size_t scanned = pos_;
  for (;;) {
    const std::size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::size_t end = nl;
      // The test against pos_ keeps an empty line from taking the last byte of the line before it
      // as its CR.
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      if (end - pos_ > max) {
        too_long = true;
        return false;
      }
      line.assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      return true;
    }
    // The extra byte leaves room for a CR whose LF has not arrived: with a limit of 8192, 8193
    // unterminated bytes may still be a valid line, 8194 cannot.
    if (buf_.size() - pos_ > max + 1) {
      too_long = true;
      return false;
    }
    // Drop what was consumed before reading more, keeping the scan position in step.
    buf_.erase(0, pos_);
    pos_ = 0;
    // The old bytes hold no LF, so the next search starts at the new ones.
    scanned = buf_.size();
    if (!fill()) return false;
  }
}

// Takes buffered bytes first and reads the socket only when they run out. On failure `out` keeps
// the part that arrived; zero bytes succeed without a read.
bool Conn::read_exact(std::size_t n, std::string& out) {
  out.clear();
  while (out.size() < n) {
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (!fill()) return false;
    }
    const std::size_t take = std::min(n - out.size(), buf_.size() - pos_);
    out.append(buf_, pos_, take);
    pos_ += take;
  }
  return true;
}

bool Conn::write_all(std::string_view data) {
  // Set once, so a later call, such as the body after the head, gets what is left of the budget
  // and not a new one.
  if (!write_deadline_) write_deadline_ = std::chrono::steady_clock::now() + write_budget_;
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLOUT, *write_deadline_))
        continue;
      return false;
    }
    // send may accept only part of the data; the rest goes out on the next pass.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Positions and counts persist between calls, so `buf` must keep its earlier bytes in place. In
// "\r\nGET / HTTP/1.0\r\n\r\n" the first blank line only raises blanks_, the request line makes
// lines_ 1, and the last blank line completes the head. After true the scanner is finished:
// scanned_ still stands on that LF, and another call would count it again.
bool HeadScanner::complete(std::string_view buf) {
  for (; scanned_ < buf.size(); ++scanned_) {
    if (buf[scanned_] != '\n') continue;
    std::size_t end = scanned_;
    if (end > line_start_ && buf[end - 1] == '\r') --end;
    const bool blank = end == line_start_;
    line_start_ = scanned_ + 1;
    if (!blank) {
      // The request line and 100 headers make 101 lines; the 102nd is the header that read_head()
      // refuses. Likewise the tenth leading blank line is the one it rejects.
      if (++lines_ > kMaxHeaders + 1) return true;
    } else if (lines_ > 0 || ++blanks_ >= 10) {
      return true;
    }
  }
  return buf.size() - line_start_ > kMaxLine + 1 || buf.size() > kMaxHeadBytes;
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

HeadResult read_head(Conn& conn, Request& req) {
  std::string line;
  bool too_long = false;
  // Blank lines before the request line are skipped, as common servers do.
  for (int blanks = 0;; ++blanks) {
    if (!conn.read_line(line, kMaxLine, too_long)) {
      return too_long ? HeadResult::line_too_long : HeadResult::closed;
    }
    if (!line.empty()) break;
    // `blanks` starts at zero, so nine blank lines are skipped and the tenth is refused.
    if (blanks > 8) return HeadResult::bad_request;
  }
  std::size_t total = line.size();
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a doubled space or a missing version is a bad request.
  if (sp1 == std::string::npos || sp2 == std::string::npos ||
      line.find(' ', sp2 + 1) != std::string::npos) {
    return HeadResult::bad_request;
  }
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (req.method.empty() || req.target.empty()) return HeadResult::bad_request;
  if (req.version.size() != 8 || req.version.compare(0, 5, "HTTP/") != 0 || req.version[6] != '.' ||
      req.version[5] < '0' || req.version[5] > '9' || req.version[7] < '0' ||
      req.version[7] > '9') {
    return HeadResult::bad_request;
  }
  if (req.version[5] >= '2') return HeadResult::bad_version;
  for (;;) {
    if (!conn.read_line(line, kMaxLine, too_long)) {
      // Once the request line has been read, an early end of the stream is a bad request and no
      // longer `closed`.
      return too_long ? HeadResult::headers_too_large : HeadResult::bad_request;
    }
    if (line.empty()) return HeadResult::ok;
    total += line.size();
    if (req.headers.size() >= kMaxHeaders || total > kMaxHead) {
      return HeadResult::headers_too_large;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return HeadResult::bad_request;
    std::string_view name(line.data(), colon);
    // This also refuses a continuation line that begins with a blank and has a colon further on.
    if (name.find_first_of(" \t") != std::string_view::npos) return HeadResult::bad_request;
    req.headers.emplace_back(std::string(name),
                             std::string(trim_blanks(std::string_view(line).substr(colon + 1))));
  }
}

const char* status_phrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 414:
      return "Request-URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string http_date() {
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          SystemClock::instance().utc_now()));
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so request threads can format dates at the same time.
  gmtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

std::string error_answer(int code, std::string_view text) {
  std::string out = "HTTP/1.0 " + std::to_string(code) + " " + status_phrase(code) + "\r\n";
  out += "Server: brontix\r\nDate: " + http_date() + "\r\n";
  out += "Connection: close\r\nContent-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  out += text;
  return out;
}

std::string url_unquote_plus(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      // "%2B" yields a plus sign that stays one, because decoded bytes are not examined again.
      // "%C4" gives 12 * 16 + 4 = 196.
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // UTF-8 is checked on the finished text because one character may span several escapes, as in
  // "%C4%87".
  return py::valid_utf8(out) ? out : py::fix_utf8(out);
}

std::string url_quote(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 between 0 and 15 for bytes above 0x7F. A blank becomes "%20",
  // not "+".
  for (const unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace brontix::dashboard
