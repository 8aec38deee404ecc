// The tunnel and the phone link.
#include "dashboard/tunnel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "config/notify.h"
#include "core/app_root.h"
#include "core/log.h"
#include "core/py.h"
#include "core/thread.h"
#include "dashboard/http_conn.h"
#include "journal/journal.h"

extern char** environ;

namespace brontix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDomain = ".trycloudflare.com";

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The host of the running tunnel's address.
std::mutex host_m;
std::optional<std::string>& current_host() {
  static auto* h = new std::optional<std::string>();
  return *h;
}

void publish_host(std::optional<std::string> host) {
  std::lock_guard lock(host_m);
  current_host() = std::move(host);
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The running tunnel program: its pid and the reading end of its output. Ending the object ends
// the program (SIGKILL) if it still runs, collects it and closes the pipe, so an error that leaves
// the loop leaves no program behind.
struct TunnelChild {
  pid_t pid = 0;
  int out = -1;
  bool collected = false;

  TunnelChild() = default;
  TunnelChild(const TunnelChild&) = delete;
  TunnelChild& operator=(const TunnelChild&) = delete;
  ~TunnelChild() {
    if (out >= 0) ::close(out);
    if (pid > 0 && !collected) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
  void wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    collected = true;
  }
};

// Starts the program with its output (standard error merged) on a pipe. The program stays in the
// worker's process group, so whatever ends the worker's group ends it too, and it gets SIGKILL
// when the thread that started it ends, which the worker's end always brings, SIGKILL of the
// worker included. Call it from a thread that lives as long as the program is wanted (the tunnel
// thread). Throws std::system_error when the program cannot be started.
void spawn_tunnel(const std::string& exe, int port, TunnelChild& child) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  // Carries the errno of a failed exec; closed by a successful one.
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(e, std::generic_category());
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::string a0 = exe, a1 = "tunnel", a2 = "--no-autoupdate", a3 = "--url", a4 = url;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the worker ended before the line above
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // A terminal's Ctrl+C is the worker's to handle; the program ends with the worker.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ign, nullptr);
    ::execve(exe.c_str(), argv, environ);
    const int e = errno;
    ssize_t ignored = ::write(err[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(fds[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(fds[0]);
    ::close(err[0]);
    throw std::system_error(fork_errno, std::generic_category());
  }
  child.pid = pid;
  child.out = fds[0];
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(err[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(err[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    child.wait();
    throw std::system_error(exec_errno, std::generic_category());
  }
}

}  // namespace

std::optional<std::string> find_cloudflared() {
  const fs::path local = root() / "tools" / "cloudflared";
  if (executable(local)) return local.string();
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(std::string(dir)) / "cloudflared";
      if (executable(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_tunnel_url(const std::string& line) {
  std::size_t from = 0;
  while ((from = line.find("https://", from)) != std::string::npos) {
    std::size_t i = from + 8;
    while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') ||
                               (line[i] >= '0' && line[i] <= '9') || line[i] == '-')) {
      ++i;
    }
    if (i > from + 8 && line.compare(i, std::strlen(kDomain), kDomain) == 0) {
      return line.substr(from, i + std::strlen(kDomain) - from);
    }
    from += 8;
  }
  return std::nullopt;
}

std::optional<std::string> tunnel_host() {
  std::lock_guard lock(host_m);
  return current_host();
}

std::string phone_link(const std::string& url, const std::string& key) {
  return url + "/?key=" + dashboard::url_quote(key);
}

void start_tunnel(int port, const std::string& key, Journal& journal) {
  auto exe = find_cloudflared();
  if (!exe) {
    logger("tunel").info(
        "cloudflared nije pronađen – tabla radi samo na ovom računaru (stavi program cloudflared u "
        "tools/ ili na PATH).");
    return;
  }
  if (!env_set("TELEGRAM_BOT_TOKEN") || !env_set("TELEGRAM_CHAT_ID")) {
    logger("tunel").info("Telegram nije podešen – link za telefon se neće slati.");
    return;
  }
  start_thread("tunel", [exe = *exe, port, key, &journal] { _run(exe, port, key, journal); });
}

void _run(const std::string& exe, int port, const std::string& key, Journal& journal,
          const TunnelHooks& hooks) {
  auto& log = logger("tunel");
  int backoff = 10;
  for (;;) {
    TunnelChild child;
    try {
      spawn_tunnel(exe, port, child);
    } catch (const std::system_error& e) {
      log.warn("Ne mogu da pokrenem tunel za telefon: {}", e.code().message());
      return;
    }
    bool sent = false;
    std::string buf;
    auto on_line = [&](const std::string& raw) {
      if (sent) return;
      const std::string line = py::valid_utf8(raw) ? raw : py::fix_utf8(raw);
      auto url = find_tunnel_url(line);
      if (!url) return;
      const std::string link = phone_link(*url, key);
      sent = true;
      backoff = 10;
      publish_host(url->substr(std::string_view("https://").size()));
      journal.set("phone_url", *url);
      const std::string text = "📱 brontix tabla za telefon:\n" + link +
                               "\n\nLink se menja pri svakom pokretanju bota. Ne deli ga ni sa "
                               "kim.";
      if (hooks.notify) {
        log.info("Link za telefon je poslat na Telegram.");
        hooks.notify(text);
      } else {
        const auto [token, chat] = notify::creds();
        if (!token.empty() && !chat.empty()) {
          log.info("Link za telefon je poslat na Telegram.");
          notify::send(text);
        }
      }
    };
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(child.out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        on_line(buf.substr(0, nl + 1));
        buf.erase(0, nl + 1);
      }
      // A line without an end is bounded; an address never needs more than this.
      if (buf.size() > 65536) buf.erase(0, buf.size() - 4096);
    }
    if (!buf.empty()) on_line(buf);
    publish_host(std::nullopt);  // the address of this run leads nowhere any more
    child.wait();
    log.warn("Tunel za telefon se prekinuo – ponovo za {} s", backoff);
    if (hooks.sleep) {
      hooks.sleep(backoff);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(backoff));
    }
    backoff = std::min(2 * backoff, 600);
    if (hooks.stop && hooks.stop()) return;
  }
}

}  // namespace brontix
