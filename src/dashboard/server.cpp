// The dashboard's server: the listening socket, the accept thread and the request threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app_root.h"
#include "core/log.h"
#include "core/thread.h"
#include "dashboard/dashboard.h"
#include "dashboard/handler.h"

namespace brontix {

using dashboard::Bound;
using dashboard::Conn;
using dashboard::HeadResult;
using dashboard::Request;

struct DashboardServer::Impl {
  Bound bound;
  int listen_fd = -1;
  int wake_fd = -1;
  int port = 0;
  int max_connections = 32;
  int timeout_ms = 15000;
  std::mutex m;
  std::condition_variable cv;
  int active = 0;
  bool stopping = false;
  std::thread acceptor;

  void accept_loop();
  void serve(int fd, const std::string& peer);
};

namespace {

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

void DashboardServer::Impl::serve(int fd, const std::string& peer) {
  Conn conn(fd);
  Request req;
  try {
    switch (dashboard::read_head(conn, req)) {
      case HeadResult::ok: {
        dashboard::Handler h(bound, req, conn);
        h.handle();
        break;
      }
      case HeadResult::closed:
        break;
      case HeadResult::bad_request:
        conn.write_all(dashboard::error_answer(400, "Bad request"));
        break;
      case HeadResult::line_too_long:
        conn.write_all(dashboard::error_answer(414, "Request line too long"));
        break;
      case HeadResult::headers_too_large:
        conn.write_all(dashboard::error_answer(431, "Request headers too large"));
        break;
      case HeadResult::bad_version:
        conn.write_all(dashboard::error_answer(505, "HTTP version not supported"));
        break;
    }
  } catch (const std::system_error&) {
    // The client went away or the socket failed: nothing to report.
  } catch (const std::exception& e) {
    logger("tabla").debug("tabla: greška u zahtevu od {}: {}", peer, e.what());
  } catch (...) {
    logger("tabla").debug("tabla: greška u zahtevu od {}: ?", peer);
  }
}

void DashboardServer::Impl::accept_loop() {
  for (;;) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stopping || active < max_connections; });
      if (stopping) return;
    }
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    set_timeouts(fd, timeout_ms);
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    const std::string peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
    {
      std::lock_guard lock(m);
      ++active;
    }
    try {
      start_thread("tabla-zahtev", [this, fd, peer] {
        struct Done {
          Impl* self;
          ~Done() {
            std::lock_guard lock(self->m);
            --self->active;
            self->cv.notify_all();
          }
        } done{this};
        serve(fd, peer);
      });
    } catch (...) {
      ::close(fd);
      std::lock_guard lock(m);
      --active;
    }
  }
}

DashboardServer::DashboardServer(Options opt) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.bound.db_path = std::move(opt.db_path);
  s.bound.cfg = opt.cfg;
  s.bound.key = std::move(opt.key);
  s.bound.web_dir = opt.web_dir;
  s.bound.index_path = opt.web_dir / "index.html";
  s.bound.reports_dir = opt.reports_dir;
  s.bound.hooks = std::move(opt.hooks);
  s.max_connections = opt.max_connections > 0 ? opt.max_connections : 1;
  s.timeout_ms = opt.socket_timeout_ms;

  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Address reuse lets a restarted worker bind past connections in TIME_WAIT; on Linux it never
  // lets two live listeners share the port (that would need SO_REUSEPORT, never set here).
  const int one = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, 128) != 0) {
    const int err = errno;
    ::close(s.listen_fd);
    throw std::system_error(err, std::generic_category(), "127.0.0.1:" + std::to_string(opt.port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  s.bound.port = s.port;
  s.wake_fd = ::eventfd(0, EFD_CLOEXEC);
  s.acceptor = spawn_thread("tabla", [&s] { s.accept_loop(); });
}

DashboardServer::~DashboardServer() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.m);
    s.stopping = true;
  }
  s.cv.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(s.wake_fd, &one, sizeof one);
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listen_fd);
  {
    std::unique_lock lock(s.m);
    s.cv.wait(lock, [&] { return s.active == 0; });
  }
  ::close(s.wake_fd);
}

int DashboardServer::port() const { return impl_->port; }

std::string start_dashboard(const std::string& db_path, LiveConfig& cfg, int port,
                            DashboardHooks hooks) {
  DashboardServer::Options opt;
  opt.db_path = db_path;
  opt.cfg = &cfg;
  opt.key = load_key();
  opt.port = port;
  opt.web_dir = root() / "web";
  opt.reports_dir = root() / "data" / "reports";
  opt.hooks = std::move(hooks);
  const std::string key = opt.key;
  // Serves for the life of the process and is never destroyed, so a request still running at
  // exit never holds the process open.
  new DashboardServer(std::move(opt));
  return key;
}

}  // namespace brontix
