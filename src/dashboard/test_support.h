#pragma once
// Test support for the dashboard: a served dashboard over a fresh journal in a temporary
// application folder, and a raw HTTP client that keeps the answer's header order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/live_config.h"
#include "core/py.h"
#include "dashboard/dashboard.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix::testing {

struct Answer {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed_without_answer = false;
  const std::string* header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) out.push_back(k);
    return out;
  }
  Value json() const { return py::loads(body); }
};

// A TCP connection to 127.0.0.1:`port` whose reads give up after `timeout_s` seconds; -1 (and a
// test failure) when it cannot be made.
inline int connect_to(int port, int timeout_s = 20) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "connect failed";
    return -1;
  }
  return fd;
}

// Sends `raw` as it stands and reads the whole answer until the server closes (or `timeout_s`
// seconds pass without a byte: then the answer is empty and not `closed_without_answer`).
inline Answer raw_request(int port, const std::string& raw, int timeout_s = 20) {
  Answer a;
  const int fd = connect_to(port, timeout_s);
  if (fd < 0) return a;
  std::size_t sent = 0;
  while (sent < raw.size()) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string in;
  char buf[65536];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) {
    a.closed_without_answer = in.empty() && closed;
    return a;
  }
  std::string head = in.substr(0, end);
  a.body = in.substr(end + 4);
  std::size_t pos = head.find("\r\n");
  a.status_line = head.substr(0, pos);
  a.status = std::stoi(a.status_line.substr(9, 3));
  while (pos != std::string::npos) {
    const std::size_t next = head.find("\r\n", pos + 2);
    std::string line =
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const auto colon = line.find(':');
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = next;
  }
  return a;
}

// A request with `headers` ("Name: value" lines) and `body`. It names the server in its Host
// header, as a browser does, unless `headers` bring a Host of their own.
inline Answer request(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers = {},
                      const std::optional<std::string>& body = std::nullopt) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  const bool own_host = std::any_of(headers.begin(), headers.end(), [](const std::string& h) {
    return h.size() >= 5 && ::strncasecmp(h.c_str(), "host:", 5) == 0;
  });
  if (!own_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  if (body) raw += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  raw += "\r\n";
  if (body) raw += *body;
  return raw_request(port, raw);
}

// A configuration with the keys the state document requires.
inline Value base_config() {
  return py::loads(R"({"grok": {"max_daily_api_usd": 2.5}, "risk": {"max_open_positions": 3},
    "desks": {"trend": {"slot": "scalper", "enabled": true, "strategy": "ema_cross",
                        "symbols": ["XAUUSD"]}}})");
}

// A dashboard served on a free port over a fresh journal in a temporary application folder.
class DashboardFixture : public ::testing::Test {
 public:
  static constexpr const char* kKey = "k3y-Test_0123456789abcdefghijklmn";

 protected:
  DashboardFixture() : cfg(base_config()) {
    root.write("web/index.html", "<!doctype html><title>brontix</title>");
    root.write("web/help.js", "// help");
    root.write("web/i18n.json", "{\"en\": {\"exact\": {}}}");
    journal = std::make_unique<Journal>(db_path());
  }
  std::string db_path() const { return (root / "data/journal.db").string(); }
  void start(DashboardHooks hooks = {}) {
    DashboardServer::Options opt;
    opt.db_path = db_path();
    opt.cfg = &cfg;
    opt.key = kKey;
    opt.port = 0;
    opt.web_dir = root / "web";
    opt.reports_dir = root / "data/reports";
    opt.hooks = std::move(hooks);
    opt.max_connections = max_connections;
    opt.request_deadline_ms = request_deadline_ms;
    opt.max_pending_heads = max_pending_heads;
    opt.before_accept = before_accept;
    opt.before_close = before_close;
    server = std::make_unique<DashboardServer>(std::move(opt));
  }
  int port() {
    if (!server) start();
    return server->port();
  }
  Answer get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return request(port(), "GET", target, headers);
  }
  Answer post(const std::string& target, const std::optional<std::string>& body = std::nullopt,
              const std::vector<std::string>& headers = {}) {
    return request(port(), "POST", target, headers, body);
  }

  // Set before the server starts.
  int max_connections = 32;
  int request_deadline_ms = 15000;
  int max_pending_heads = 512;
  std::function<void()> before_accept;
  std::function<void()> before_close;

  TempRoot root;
  LiveConfig cfg;
  std::unique_ptr<Journal> journal;
  std::unique_ptr<DashboardServer> server;
};

}  // namespace brontix::testing
