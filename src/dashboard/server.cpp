// The dashboard's server: the listening socket, the thread "tabla" that accepts connections and
// reads their heads without holding a request thread, and the request threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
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
  using Clock = std::chrono::steady_clock;

  // A connection whose head is still arriving; no request thread is held for it.
  struct Pending {
    int fd = -1;
    std::string peer;
    Clock::time_point deadline;
    std::string buf;
    dashboard::HeadScanner scanner;
  };

  Bound bound;
  int listen_fd = -1;
  int wake_fd = -1;
  int port = 0;
  int max_connections = 32;
  std::size_t max_pending = 512;
  std::chrono::milliseconds deadline{15000};
  std::function<void()> before_accept;
  std::function<void()> before_close;
  std::mutex m;
  std::condition_variable cv;
  int active = 0;
  std::thread acceptor;

  void accept_loop();
  // Accepts every connection waiting on the listening socket and reads what each has sent: a
  // complete head goes to `dispatch`, a closed connection is closed, the rest join `pending`.
  void accept_all(std::deque<Pending>& pending, Clock::time_point& listen_paused_until);
  // Closes and removes the longest-waiting connection of `pending` that has sent nothing, or else
  // the longest-waiting. `pending` is not empty.
  void drop_one(std::deque<Pending>& pending);
  // Reads what has arrived on `p`; true when the connection is finished with here (handed to a
  // request thread, refused or closed).
  bool read_some(Pending& p);
  // Hands a connection with a complete head to a request thread, or answers 503 when every
  // request thread is busy.
  void dispatch(Pending& p);
  void serve(dashboard::Conn& conn, const std::string& peer);
};

namespace {

void close_quietly(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

void DashboardServer::Impl::serve(Conn& conn, const std::string& peer) {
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

void DashboardServer::Impl::dispatch(Pending& p) {
  {
    std::lock_guard lock(m);
    if (active >= max_connections) {
      // Every request thread is busy: a quick refusal instead of a wait. The answer is small
      // enough for the socket's buffer, so this thread never waits on the client.
      const std::string busy = dashboard::error_answer(503, "Server busy");
      [[maybe_unused]] auto n = ::send(p.fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close_quietly(p.fd);
      return;
    }
    ++active;
  }
  const int fd = p.fd;
  try {
    start_thread("tabla-zahtev", [this, fd, peer = std::move(p.peer), buf = std::move(p.buf),
                                  read_deadline = p.deadline, seam = before_close]() mutable {
      Conn conn(fd, std::move(buf), read_deadline, deadline);
      {
        // Gives the slot back, even on an error, before the socket closes: a client that sees
        // its connection end may find the slot busy no longer.
        struct Done {
          Impl* self;
          ~Done() {
            std::lock_guard lock(self->m);
            --self->active;
            self->cv.notify_all();
          }
        } done{this};
        serve(conn, peer);
      }
      // The server may be gone from here on: its destructor waits for the slots only.
      if (seam) seam();
    });
  } catch (...) {
    close_quietly(fd);
    std::lock_guard lock(m);
    --active;
  }
}

bool DashboardServer::Impl::read_some(Pending& p) {
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      p.buf.append(chunk, static_cast<std::size_t>(n));
      if (p.scanner.complete(p.buf)) {
        dispatch(p);
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    close_quietly(p.fd);  // the client went away before its head was complete
    return true;
  }
}

void DashboardServer::Impl::drop_one(std::deque<Pending>& pending) {
  auto victim =
      std::find_if(pending.begin(), pending.end(), [](const Pending& p) { return p.buf.empty(); });
  if (victim == pending.end()) victim = pending.begin();
  close_quietly(victim->fd);
  pending.erase(victim);
}

void DashboardServer::Impl::accept_all(std::deque<Pending>& pending,
                                       Clock::time_point& listen_paused_until) {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && !pending.empty()) {
        drop_one(pending);  // out of descriptors: a waiting connection makes room
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        listen_paused_until = Clock::now() + std::chrono::milliseconds(50);
      }
      return;  // EAGAIN: nothing more waiting
    }
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    Pending p;
    p.fd = fd;
    p.peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
    p.deadline = Clock::now() + deadline;
    // What has already arrived decides: a complete head is served, a closed connection let go.
    if (read_some(p)) continue;
    pending.push_back(std::move(p));
    if (pending.size() > max_pending) drop_one(pending);
  }
}

void DashboardServer::Impl::accept_loop() {
  // Connections in accept order, so the front is always the one whose deadline comes first.
  std::deque<Pending> pending;
  Clock::time_point listen_paused_until{};
  std::vector<pollfd> fds;
  for (;;) {
    auto now = Clock::now();
    // A head not complete by its deadline gets no answer.
    while (!pending.empty() && pending.front().deadline <= now) {
      close_quietly(pending.front().fd);
      pending.pop_front();
    }
    const bool listening = listen_paused_until <= now;
    auto wait = std::chrono::milliseconds(-1);
    if (!pending.empty()) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(pending.front().deadline - now);
    }
    if (!listening) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(listen_paused_until - now);
      wait = wait.count() < 0 ? until : std::min(wait, until);
    }
    fds.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({listening ? listen_fd : -1, POLLIN, 0});
    for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (fds[0].revents) break;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const short ev = fds[i + 2].revents;
      if (ev && read_some(pending[i])) continue;
      if (kept != i) pending[kept] = std::move(pending[i]);
      ++kept;
    }
    pending.resize(kept);
    if (fds[1].revents) {
      if (before_accept) before_accept();
      accept_all(pending, listen_paused_until);
    }
  }
  for (Pending& p : pending) close_quietly(p.fd);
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
  s.max_pending = opt.max_pending_heads > 0 ? static_cast<std::size_t>(opt.max_pending_heads) : 1;
  s.deadline = std::chrono::milliseconds(std::max(1, opt.request_deadline_ms));
  s.before_accept = std::move(opt.before_accept);
  s.before_close = std::move(opt.before_close);

  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
      ::listen(s.listen_fd, SOMAXCONN) != 0) {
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
