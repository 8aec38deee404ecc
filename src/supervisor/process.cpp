/*
 * Starts, waits for and kills child processes through POSIX calls and reads other processes from
 * /proc. `spawn` makes the worker leader of its own group; `wait` blocks until it ends, while
 * another thread may call `kill_tree`. Both share `reaped_` under `m_`, and `wait` collects the
 * process only with that lock held, so the id stays reserved while `kill_tree` signals it.
 * `read_process` gathers one /proc entry, and `list_processes` applies it to the numeric folders
 * there.
 */
#include "supervisor/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace brontix {
namespace fs = std::filesystem;

namespace {

// Longest command line read from /proc (a worker's is two short arguments).
constexpr std::size_t kMaxCmdline = 64 * 1024;

// The result borrows the characters of `argv`, so `argv` must outlive it and stay unchanged. The
// closing null pointer is how the spawn calls find the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawn attributes shared by every child: default signal handling and an empty signal mask, so a
// child never inherits the supervisor's blocked signals.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(short extra_flags) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set
    // to be reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

std::string read_small(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(kMaxCmdline, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Linux appends " (deleted)" to the link once the file is unlinked. With the suffix cut, "/opt/a
// (deleted)" compares equal to "/opt/a", so a process still running a replaced executable is
// recognised. On failure `ec` is set and the path is empty.
fs::path read_link(const fs::path& p, std::error_code& ec) {
  fs::path target = fs::read_symlink(p, ec);
  std::string s = target.string();
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() &&
      s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    target = s.substr(0, s.size() - deleted.size());
  return target;
}

}  // namespace

// Exit code 4 gives 4 and death by signal 9 gives -9, so the sign tells the two apart.
int exit_status_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  return -1;
}

std::shared_ptr<WorkerProcess> WorkerProcess::spawn(const std::vector<std::string>& argv,
                                                    const fs::path& folder) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  SpawnAttr sa(POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own process id; `killpg(pid_, ...)` depends
  // on that.
  posix_spawnattr_setpgroup(&sa.attr, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &sa.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error code instead of setting errno, so `rc` goes into the exception.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn");
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<WorkerProcess>(new WorkerProcess(pid));
}

WorkerProcess::~WorkerProcess() = default;

int WorkerProcess::wait() {
  {
    std::lock_guard lock(m_);
    if (reaped_) return status_;
  }
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT leaves the ended process uncollected, which keeps its id reserved for the group kill
    // below. The call runs without `m_`, as otherwise `kill_tree` could not get the lock while the
    // worker lives.
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  std::lock_guard lock(m_);
  if (reaped_) return status_;
  // The ended leader still holds its id, so the group is still the one started here. (Should
  // anything else have collected it, the id may be reused already: no group kill then.)
  if (rc == 0) killpg(pid_, SIGKILL);
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? exit_status_code(st) : -1;
  reaped_ = true;
  cv_.notify_all();
  return status_;
}

bool WorkerProcess::ended() const {
  std::lock_guard lock(m_);
  return reaped_;
}

// `m_` is held while signalling, so `wait` cannot collect the process between the check of
// `reaped_` and the kill. The lock is released only inside `wait_for`, which lets `wait` finish
// its work.
void WorkerProcess::kill_tree(std::chrono::milliseconds grace) {
  std::unique_lock lock(m_);
  if (reaped_) return;
  if (killpg(pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
  // Ended means collected by `wait`, or ended and waiting to be collected.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reaped_) {
    siginfo_t info{};
    // With WNOHANG the call also returns 0 when nothing has ended yet; `si_pid` then stays 0, so
    // it has to be compared as well.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_)
      return;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);  // not yet collected: the id is still this process's
      return;
    }
    // `cv_` is notified only after collection, so the 20 ms limit makes the loop look again for an
    // end that is not collected yet.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  SpawnAttr sa(POSIX_SPAWN_SETSID);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, &sa.attr, args.data(), environ);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  // The thread collects the helper so that it does not stay a zombie. It holds its own copy of
  // `pid`, as it outlives this call.
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::optional<ProcessInfo> read_process(pid_t pid, const fs::path& only_exe) {
  ProcessInfo p;
  p.pid = pid;
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::error_code ec1, ec2;
  p.exe = read_link(dir / "exe", ec1);
  // The executable is compared first, so processes that do not match cost no further reads. The
  // paths are compared as text; links in `only_exe` are not resolved.
  if (ec1 || (!only_exe.empty() && p.exe != only_exe)) return std::nullopt;
  p.cwd = read_link(dir / "cwd", ec2);
  if (ec2) return std::nullopt;
  std::string cmd = read_small(dir / "cmdline");
  std::size_t start = 0;
  // Arguments are separated by NUL bytes: "prog\0--worker\0" gives "prog" and "--worker", and
  // `start` then equals the size of 14. Empty arguments are kept, and a last one without a NUL is
  // taken up to the end.
  while (start < cmd.size()) {
    std::size_t end = cmd.find('\0', start);
    if (end == std::string::npos) end = cmd.size();
    p.args.push_back(cmd.substr(start, end - start));
    start = end + 1;
  }
  return p;
}

std::vector<ProcessInfo> list_processes(const fs::path& only_exe) {
  std::vector<ProcessInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Nine digits at most keep the number below the limit of a 32-bit pid_t, so neither std::stol
    // nor the cast can overflow.
    if (name.size() > 9) continue;
    if (auto p = read_process(static_cast<pid_t>(std::stol(name)), only_exe))
      out.push_back(std::move(*p));
  }
  closedir(d);
  return out;
}

// The caller owns the returned descriptor and has to close it.
int pidfd_open_process(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int pidfd, int sig) {
  return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

fs::path own_executable() {
  std::error_code ec;
  return read_link("/proc/self/exe", ec);
}

}  // namespace brontix
