// The access key, the port probe and JSON reading.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/app_root.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "dashboard/dashboard.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;

// RFC 6265 cookie-octets: printable ASCII without blank, '"', ',', ';' and '\'.
bool cookie_safe(const std::string& s) {
  // Comparing as unsigned char puts each byte of a multi-byte UTF-8 character above 0x7E, so
  // non-ASCII text is refused.
  for (const unsigned char c : s) {
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  // An empty string passes the loop untouched and is refused here, so callers that must tell
  // "empty" from "bad characters" check empty() themselves.
  return !s.empty();
}

// Turns 24 random bytes into 32 characters of 6 bits each. 24 divides by 3, so there is no
// padding, and the whole alphabet passes cookie_safe, so load_key accepts the stored key at the
// next start.
std::string new_key() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no secure random source");
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < sizeof raw; i += 3) {
    // Three bytes form one 24-bit number that is cut into four indexes: 1, 2, 3 give 0x010203,
    // indexes 0, 16, 8, 3 and the text "AQID".
    const unsigned v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  return out;
}

// Writes `text` to `path` readable by the owner only: a temporary file beside it, flushed to
// disk, then renamed over the target.
void write_private(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  // The mode applies only when open creates the file; a leftover temporary file keeps its old
  // mode, hence the fchmod that follows.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "key file");
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so the loop goes on from `done`.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int err = errno;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "key file");
  }
  fs::rename(tmp, path);
}

}  // namespace

// Parses JSON held as text. A value that is not a string, such as a null column, and malformed
// text both give `default_value` instead of an exception.
Value _j(const Value& v, const Value& default_value) {
  if (!v.is_string()) return default_value;
  try {
    return py::loads(v.get<std::string>());
  } catch (...) {
    return default_value;
  }
}

// The environment key wins and is not saved; then comes the key file, then a new key.
std::string load_key() {
  if (const char* env = std::getenv("DASHBOARD_KEY")) {
    std::string k = py::strip(env);
    if (cookie_safe(k)) return k;
    if (!k.empty()) {
      logger("tabla").warn(
          "DASHBOARD_KEY sme da sadrži samo ASCII znakove bez razmaka, navodnika, zareza, "
          "tačke-zareza i kose crte – koristim ključ iz data/dashboard_key.txt.");
    }
  }
  const fs::path dir = root() / "data";
  fs::create_directories(dir);
  const fs::path file = dir / "dashboard_key.txt";
  if (fs::exists(file)) {
    std::ifstream in(file, std::ios::binary);
    // An existing file that cannot be opened stops here, so its key is not replaced.
    if (!in) throw std::system_error(errno, std::generic_category(), "key file");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string k = py::strip(py::fix_utf8(ss.str()));
    if (cookie_safe(k)) return k;
    // The key goes into a cookie header: a key with other characters is replaced.
    if (!k.empty()) {
      logger("tabla").warn(
          "data/dashboard_key.txt sadrži nedozvoljene znakove – pravim novi ključ pristupa.");
    }
  }
  // The key is saved before it is returned: a failed write throws, and no caller gets a key the
  // next start would not know.
  std::string k = new_key();
  write_private(file, k);
  return k;
}

bool port_in_use(int port) {
  // Checked before the cast to 16 bits, where 65537 would become port 1.
  if (port < 1 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 500) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // A socket turns writable after a refused connection too, so SO_ERROR decides whether
      // something is listening.
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return open;
}

}  // namespace brontix
