#pragma once
// The POSIX process layer of the supervisor: a worker child in its own process group, its exit
// status, the kill of its whole process tree, detached helper programs and the /proc scan.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brontix {

// The exit status of a finished child as one integer: its exit code, or minus the number of the
// signal that ended it.
int exit_status_code(int wait_status);

// A started worker process, the leader of a process group of its own (so the group id is its
// process id). The process id stays reserved until `wait` has seen the end: the group kill never
// reaches a reused id. Thread-safe: one thread waits, any thread may kill.
class WorkerProcess {
 public:
  // Starts `argv` (argv[0] is the program path) in `folder` with the caller's environment and
  // standard handles, in a new process group, with default signal dispositions and an empty signal
  // mask. Throws std::system_error when the program cannot be started.
  static std::shared_ptr<WorkerProcess> spawn(const std::vector<std::string>& argv,
                                              const std::filesystem::path& folder);

  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits without time-out until the process ends; then kills whatever is left of its process
  // group (programs it started), collects it and returns its status (exit_status_code). Meant for
  // one waiting thread; a second call returns the same status.
  int wait();

  // True once `wait` has collected the process.
  bool ended() const;

  // Kills the process and every process of its group at once (SIGKILL), then waits up to
  // `grace` for it to end; if it has not ended by then, kills the process itself again.
  // Does nothing when the process has already ended. Never throws.
  void kill_tree(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  explicit WorkerProcess(pid_t pid) : pid_(pid) {}

  const pid_t pid_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool reaped_ = false;
  int status_ = 0;
};

// Starts a helper program found on the search path (no shell), detached in a session of its own,
// and collects it in the background. Answers false (with errno set) when it cannot be started.
bool spawn_detached(const std::vector<std::string>& argv);

// One process seen in /proc.
struct ProcessInfo {
  pid_t pid = 0;
  std::vector<std::string> args;  // the command line
  std::filesystem::path exe;      // the executable (" (deleted)" removed)
  std::filesystem::path cwd;      // the working folder
};

// One process of /proc; nullopt when it is gone, this user may not inspect it, or `only_exe` is
// given and the process runs another executable.
std::optional<ProcessInfo> read_process(pid_t pid, const std::filesystem::path& only_exe = {});

// The processes of /proc that this user may inspect (others are left out), only those running
// `only_exe` when that is given.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& only_exe = {});

// Opens a handle on a process that stays bound to it even if the id is reused later; -1 on error.
int pidfd_open_process(pid_t pid);
// Sends `sig` through such a handle; false on error.
bool pidfd_signal(int pidfd, int sig);

// The path of the running executable.
std::filesystem::path own_executable();

}  // namespace brontix
