#pragma once
// Shared helpers of the supervisor's tests: the stand-in worker, waiting for processes, a fake
// icon.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/supervisor.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace brontix::supervisor_testing {

// Polls `cond` every 5 ms for up to 60 s (processes start and end on their own time).
inline bool eventually(const std::function<bool()>& cond) {
  return testing::eventually(cond, std::chrono::seconds(60), std::chrono::milliseconds(5));
}

// True when `pid` no longer runs (gone, or a zombie nobody collected yet).
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// True once `pid` runs the stand-in program with its command line in place (during an exec the
// executable changes before the new command line can be read).
inline bool runs_standin(pid_t pid) {
  auto p = read_process(pid);
  return p && p->exe == std::filesystem::path(STANDIN_EXE) && !p->args.empty() &&
         p->args[0] == STANDIN_EXE;
}

class FakeIcon : public TrayIconHandle {
 public:
  void stop() override { ++stops; }
  std::atomic<int> stops{0};
};

// A Supervisor of a temporary folder whose worker is the stand-in program and whose pauses are
// recorded instead of slept.
struct KeeperFixture {
  testing::TempDir dir;
  std::mutex m;
  std::vector<int> pauses;
  std::function<void(int)> on_pause;

  void script(const std::string& lines) const { dir.write("standin.txt", lines); }

  std::vector<int> recorded() {
    std::lock_guard lock(m);
    return pauses;
  }

  SupervisorOptions options() {
    SupervisorOptions o;
    o.folder = dir.path();
    o.worker_exe = STANDIN_EXE;
    o.worker_argv = {STANDIN_EXE, "--worker"};
    o.sleep = [this](int s) {
      {
        std::lock_guard lock(m);
        pauses.push_back(s);
      }
      if (on_pause) on_pause(s);
    };
    return o;
  }

  // The value of child.pid written by the stand-in, or 0.
  pid_t child_pid() const {
    std::ifstream in(dir / "child.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
};

}  // namespace brontix::supervisor_testing
