#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "supervisor/program.h"
#include "supervisor/supervisor.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a == b || (fs::equivalent(a, b, ec) && !ec);
}

bool is_stale_worker(const ProcessInfo& p, const fs::path& exe, const fs::path& folder) {
  return p.args.size() == 2 && p.args[1] == "--worker" && same_path(p.exe, exe) &&
         same_path(p.cwd, folder);
}

// Kills `pid` when it still is a leftover worker. The handle is opened before the check, so the
// signal reaches the process that was checked or nothing at all.
bool kill_if_stale(pid_t pid, const fs::path& exe, const fs::path& folder) {
  const int fd = pidfd_open_process(pid);
  if (fd < 0 && errno != ENOSYS) return false;
  bool killed = false;
  const auto p = read_process(pid);
  if (p && is_stale_worker(*p, exe, folder))
    killed = fd >= 0 ? pidfd_signal(fd, SIGKILL) : kill(pid, SIGKILL) == 0;
  if (fd >= 0) close(fd);
  return killed;
}

}  // namespace

int kill_stale_workers(const fs::path& exe, const fs::path& folder,
                       const std::function<void(int)>& pause) {
  try {
    const pid_t self = getpid();
    std::string ids;
    int count = 0;
    std::error_code ec;
    fs::path real_exe = fs::weakly_canonical(exe, ec);
    if (ec) real_exe = exe;
    for (const auto& p : list_processes(real_exe)) {
      if (p.pid == self || !is_stale_worker(p, exe, folder)) continue;
      if (!kill_if_stale(p.pid, exe, folder)) continue;
      ids += (count ? ", " : "") + std::to_string(p.pid);
      ++count;
    }
    if (count > 0) {
      say("Ugašen zaostali proces bota iz pozadine: " + ids);
      pause(2);
    }
    return count;
  } catch (...) {
    return 0;
  }
}

}  // namespace brontix
