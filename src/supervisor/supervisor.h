#pragma once
// The supervisor: keeps one worker process alive with a restart back-off, kills its process tree on
// request and talks to the worker's dashboard on the loopback address.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/shared_slot.h"
#include "core/value.h"
#include "supervisor/process.h"

namespace brontix {

// The tray icon as the supervisor sees it: something that can be asked to stop from any thread.
class TrayIconHandle {
 public:
  virtual ~TrayIconHandle() = default;
  virtual void stop() = 0;
};

struct SupervisorOptions {
  // The application folder: the worker's working folder and the home of config.yaml.
  std::filesystem::path folder;
  // The worker's command line; empty: this executable with the single argument "--worker".
  std::vector<std::string> worker_argv;
  // The executable whose leftover workers the sweep stops; empty: this executable.
  std::filesystem::path worker_exe;
  // Pause of the keeper and the sweep, in seconds; empty: a real wait that a quit cuts short.
  std::function<void(int seconds)> sleep;
};

class Supervisor {
 public:
  // Reads the dashboard port from config.yaml of the folder (8787 on any fault).
  Supervisor();
  explicit Supervisor(SupervisorOptions opt);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Keeps the worker until a stop status or a quit ends the keeping; then stops the icon.
  void loop();
  // Kills the running worker's process tree; the keeper starts a new one after its back-off.
  void restart();
  // Sets `stop`, then kills the running worker's process tree. Never leaves a worker running: a
  // start in progress is finished first and then killed, a later one does not happen.
  void quit();
  // Kills the current worker's process tree (nothing when none runs).
  void _kill();
  // Asks the tray icon to stop, when one is set; errors are ignored.
  void _stop_icon();
  // POSTs `body` as JSON to the worker's dashboard at `path`; the answer and errors are ignored.
  void post(const std::string& path, const Value& body) const;
  // The worker's state document, or an empty mapping when it cannot be read.
  Value state() const;

  // The worker last started (null before the first start).
  std::shared_ptr<WorkerProcess> proc() const;
  // How many workers the keeper has started so far.
  int started() const { return started_.load(); }

  const int port;
  std::atomic<bool> stop{false};
  SharedSlot<TrayIconHandle> icon;

 private:
  void pause(int seconds);
  std::string base() const;

  SupervisorOptions opt_;
  // Serialises a start of the worker with `quit` and `_kill`; guards `proc_`.
  mutable std::mutex spawn_m_;
  std::shared_ptr<WorkerProcess> proc_;
  std::atomic<int> started_{0};
  std::mutex sleep_m_;
  std::condition_variable sleep_cv_;
};

// Reads dashboard.port of `folder`/config.yaml; 8787 when the file, the section or the key is
// missing or anything about it is wrong.
int read_dashboard_port(const std::filesystem::path& folder);

// Stops (SIGKILL) every other process whose executable is `exe`, whose arguments after the
// program name are exactly "--worker" and whose working folder is `folder`. When it stopped any,
// writes their ids on standard output and pauses 2 s through `pause`. Returns how many it stopped;
// 0 on any error.
int kill_stale_workers(const std::filesystem::path& exe, const std::filesystem::path& folder,
                       const std::function<void(int)>& pause);

}  // namespace brontix
